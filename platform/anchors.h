#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace mixtrel::platform {

// Keeps the anchored edges of child widgets at their distance from the parent's edges when the
// parent is resized. A control anchored to neither horizontal edge keeps its relative horizontal
// place (its centre scales with the width); the same holds vertically.
class Anchors : public QObject {
    Q_OBJECT
public:
    // The parent's current size is the design size the children's geometry refers to.
    explicit Anchors(QWidget* parent);

    void anchor(QWidget* child, Qt::Edges edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* child;
        QRect design;
        Qt::Edges edges;
    };
    void apply(QSize size) const;

    QWidget* parent_;
    QSize designSize_;
    std::vector<Entry> entries_;
};

} // namespace mixtrel::platform
