/*
 * Moves and stretches child widgets as their parent is resized. The parent's size at construction
 * and each child's geometry at anchor() are the design, so both calls belong before the first
 * resize. eventFilter then has apply() work out each geometry afresh from the design, one axis at
 * a time, so rounding does not add up over many resizes.
 */
#include "platform/anchors.h"

#include <QEvent>
#include <QResizeEvent>
#include <QWidget>

namespace mixtrel::platform {

namespace {

// One axis: start and length of a control in a parent whose length changed from design to now.
std::pair<int, int> place(int start, int length, int design, int now, bool nearEdge, bool farEdge)
{
    const int growth = now - design;
    if (nearEdge && farEdge)
        return {start, length + growth};
    if (farEdge)
        return {start + growth, length};
    if (nearEdge || design <= 0)
        return {start, length};
    // Tied to neither edge, the centre keeps its share of the parent: start 40 and length 20 in
    // 100, grown to 200, put the centre at 100 and the start at 90.
    const double centre = (start + length / 2.0) * now / design;
    return {static_cast<int>(centre - length / 2.0 + 0.5), length};
}

} // namespace

Anchors::Anchors(QWidget* parent)
    : QObject(parent)
    , parent_(parent)
    , designSize_(parent->size())
{
    parent->installEventFilter(this);
}

void Anchors::anchor(QWidget* child, Qt::Edges edges)
{
    entries_.push_back({child, child->geometry(), edges});
}

bool Anchors::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent_ && event->type() == QEvent::Resize)
        apply(static_cast<QResizeEvent*>(event)->size());
    return QObject::eventFilter(watched, event);
}

void Anchors::apply(QSize size) const
{
    for (const Entry& e : entries_) {
        const auto [x, width] = place(e.design.x(), e.design.width(), designSize_.width(), size.width(),
                                      e.edges.testFlag(Qt::LeftEdge), e.edges.testFlag(Qt::RightEdge));
        const auto [y, height] = place(e.design.y(), e.design.height(), designSize_.height(), size.height(),
                                       e.edges.testFlag(Qt::TopEdge), e.edges.testFlag(Qt::BottomEdge));
        e.child->setGeometry(x, y, width, height);
    }
}

} // namespace mixtrel::platform
