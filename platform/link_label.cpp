/*
 * Implements a label whose mouse, keyboard and screen reader activation all end in the same
 * clicked signal. The constructor sets the look and focus policy and registers the accessibility
 * factory, which wraps each LinkLabel in a LinkAccessible when Qt asks for its interface.
 */
#include "platform/link_label.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace mixtrel::platform {

namespace {

// What a screen reader is told of a link label: a link named by its text, which it can press.
class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkLabel* label)
        : QAccessibleWidget(label, QAccessible::Link)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        // An accessible name set on the widget wins; the label's text is used only when there is
        // none.
        const QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            return static_cast<const LinkLabel*>(widget())->text();
        return text;
    }

    QStringList actionNames() const override
    {
        // The press action comes in front of those the base class offers, and doAction() handles
        // it under the same name.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            emit static_cast<LinkLabel*>(widget())->clicked();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* linkAccessible(const QString& className, QObject* object)
{
    // Qt asks the factories by class name; a null result lets it go on looking for another
    // interface.
    if (className == QLatin1String(LinkLabel::staticMetaObject.className()))
        return new LinkAccessible(static_cast<LinkLabel*>(object));
    return nullptr;
}

} // namespace

LinkLabel::LinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The static's initialiser runs once per process, so the factory is installed with the first
    // label and not again for later ones.
    static const bool described = [] {
        QAccessible::installFactory(linkAccessible);
        return true;
    }();
    (void)described;
}

void LinkLabel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        event->accept();
        emit clicked();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void LinkLabel::paintEvent(QPaintEvent* event)
{
    // The text is painted first so that the focus frame lies on top of it.
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // The widget that got the press also receives the release, even when the pointer has left it.
    // The position test lets the user cancel by dragging away before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

} // namespace mixtrel::platform
