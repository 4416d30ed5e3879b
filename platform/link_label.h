#pragma once

#include <QLabel>

namespace mixtrel::platform {

// A label that reacts to a click like a link: underlined text, hand cursor, a clicked signal. It
// takes the keyboard focus, shows it, and opens with Enter or Space; a screen reader hears a link.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace mixtrel::platform
