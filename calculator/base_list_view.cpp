#include "calculator/base_list_view.h"

#include <algorithm>

#include <QContextMenuEvent>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

namespace mixtrel::calculator {

namespace {

constexpr int kFirstPercentColumn = 2;
constexpr int kLastPercentColumn = 5;
constexpr int kWeightColumn = 7;

bool isGroupEntry(const QModelIndex& index)
{
    return index.isValid() && !index.parent().isValid();
}

// Draws the group entries as a header with its subtitle, and grid lines around the cells.
class BaseListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!isGroupEntry(index)) {
            QStyledItemDelegate::paint(painter, option, index);
            // Each cell draws just its right and bottom line; its neighbours supply the other two,
            // so lines are not doubled.
            painter->save();
            painter->setPen(option.palette.color(QPalette::Mid));
            painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
            painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
            painter->restore();
            return;
        }
        painter->save();
        const QRect area = option.rect.adjusted(6, 4, -6, -4);
        QFont headerFont = option.font;
        headerFont.setBold(true);
        const QFontMetrics headerMetrics(headerFont);
        const QString header = index.data(Qt::DisplayRole).toString();
        painter->setFont(headerFont);
        painter->setPen(option.palette.color(QPalette::Highlight));
        // drawText takes the baseline, not the top, so the ascent is added to the top of the area.
        painter->drawText(area.left(), area.top() + headerMetrics.ascent(), header);
        const int lineY = area.top() + headerMetrics.height() / 2;
        const int lineX = area.left() + headerMetrics.horizontalAdvance(header) + 8;
        // The rule fills what is left beside the header; a header that takes the whole width gets
        // none.
        if (lineX < area.right())
            painter->drawLine(lineX, lineY, area.right(), lineY);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(area.left(), area.top() + headerMetrics.height() + option.fontMetrics.ascent() + 2,
                          index.data(BaseListModel::SubtitleRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!isGroupEntry(index))
            return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 4);
        QFont headerFont = option.font;
        headerFont.setBold(true);
        // The height has to cover what paint uses: 4 pixels of margin above and below, 2 between
        // the two texts, and 2 to spare. Fonts of 16 pixels give 16 + 16 + 12 = 44. The width is 0
        // so that a heading does not widen the first column.
        return {0, QFontMetrics(headerFont).height() + option.fontMetrics.height() + 12};
    }
};

} // namespace

BaseListView::BaseListView(QWidget* parent)
    : QTreeView(parent)
    , model_(new BaseListModel(this))
    , menu_(new QMenu(this))
{
    setAccessibleName(QStringLiteral("Bases"));
    menu_->setObjectName(QStringLiteral("baseMenu"));
    menu_->addAction(QStringLiteral("Remove"), this, &BaseListView::removeSelectedBase);
    setModel(model_);
    setItemDelegate(new BaseListDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::SelectedClicked);
    header()->setSectionsClickable(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);

    setColumnWidth(0, 160);
    setColumnWidth(1, 100);
    for (int column = kFirstPercentColumn; column <= kLastPercentColumn; ++column)
        setColumnWidth(column, percentColumnHeaderWidth(column));
    // 126 pixels, or what a nicotine of fifteen digits takes in the font at hand, if more.
    setColumnWidth(6, std::max(126, cellWidthFor(QStringLiteral("88.8888888888889"))));
    // Grams, one decimal: 60 pixels, or what a weight below 100 kg (a batch of some 80 litres)
    // takes in the font at hand, if more. A longer weight widens it as it is shown.
    setColumnWidth(kWeightColumn, std::max(60, cellWidthFor(QStringLiteral("88888.8"))));
    showGroups();

    connect(model_, &QAbstractItemModel::modelReset, this, &BaseListView::showGroups);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { captionWidths_.clear(); });
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
        for (int position = first; position <= last; ++position)
            countCaption(model_->index(position, 0, parent).data().toString(), -1);
    });
    connect(model_, &BaseListModel::captionChanged, this, [this](int, const QString& before, const QString& after) {
        countCaption(before, -1);
        countCaption(after, +1);
        if (nameColumnFitting_)
            applyNameColumnFit();
    });
    // Only ever wider: removing a base leaves every width as it is.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
        if (topLeft.column() > kWeightColumn || bottomRight.column() < kWeightColumn
            || !(roles.isEmpty() || roles.contains(Qt::DisplayRole)))
            return;
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
            const int needed = cellWidthFor(model_->index(row, kWeightColumn, topLeft.parent()).data().toString());
            if (needed > columnWidth(kWeightColumn))
                setColumnWidth(kWeightColumn, needed);
        }
    });
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (column == 0 && !resizingByProgram_)
            nameColumnFitting_ = false;
    });
}

bool BaseListView::removeSelectedBase()
{
    const int row = model_->rowAt(currentIndex());
    // The current row must also be selected, as the two can differ in Qt. A negative row ends the
    // test before the model is asked for its group. A result row cannot be removed this way.
    if (row < 0 || !selectionModel()->isRowSelected(currentIndex().row(), currentIndex().parent())
        || model_->group(row) != BaseListModel::kInputGroup)
        return false;
    model_->deleteRow(row);
    // Looked up only after the deletion, which may have lowered the result's row number.
    removeResult();
    // The columns keep their widths: column 0 follows the captions as they are set, not as rows go.
    return true;
}

void BaseListView::removeResult()
{
    // Asked of the group, not found by a scan: Add calls this for every row it appends.
    if (const int result = model_->firstRowOf(BaseListModel::kResultGroup); result >= 0)
        model_->deleteRow(result);
}

int BaseListView::widthForAllColumns() const
{
    // Uses the column widths of the moment, so the value is out of date after a fit or a resize.
    int width = 2 * frameWidth();
    for (int column = 0; column < model_->columnCount(); ++column)
        width += header()->sectionSize(column);
    // Room for the vertical scroll bar, so that a long list does not push the last column out.
    return width + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

void BaseListView::keyPressEvent(QKeyEvent* event)
{
    // While a caption is edited, Delete belongs to the editor. If nothing was removed, the key
    // goes on to the tree view.
    if (event->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState && removeSelectedBase()) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void BaseListView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the mouse, the event comes through the viewport; from the keyboard, for the current row.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    const QModelIndex under = keyboard ? currentIndex() : indexAt(event->pos());
    const int row = model_->rowAt(under);
    if (row < 0 || model_->group(row) != BaseListModel::kInputGroup)
        return;
    // The menu's action works on the current row, so the row under the pointer must become current
    // first.
    setCurrentIndex(under);
    menu_->popup(keyboard ? viewport()->mapToGlobal(visualRect(under).center()) : event->globalPos());
}

// Turns following on again after a manual resize, and fits at once instead of waiting for the next
// caption change.
void BaseListView::fitNameColumn()
{
    nameColumnFitting_ = true;
    applyNameColumnFit();
}

void BaseListView::showGroups()
{
    // The span makes a heading use the full line instead of the width of column 0.
    for (int group = 0; group < model_->rowCount(); ++group)
        setFirstColumnSpanned(group, QModelIndex(), true);
    expandAll();
}

void BaseListView::countCaption(const QString& caption, int delta)
{
    if (caption.isEmpty())
        return;
    // A caption is counted out by measuring it again, so the font must be the same as when it was
    // counted in.
    const int width = fontMetrics().horizontalAdvance(caption);
    int& rowsWithWidth = captionWidths_[width];
    rowsWithWidth += delta;
    // Empty entries must go, since the largest key is taken as the widest caption. Two captions of
    // 40 pixels are {40: 2}; removing one leaves {40: 1}, removing both leaves no entry.
    if (rowsWithWidth <= 0)
        captionWidths_.erase(width);
}

int BaseListView::cellWidthFor(const QString& text) const
{
    // The same room a cell gives its text: a focus-frame margin on each side.
    return fontMetrics().horizontalAdvance(text) + 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 1;
}

void BaseListView::applyNameColumnFit()
{
    const int widest = captionWidths_.empty() ? 0 : captionWidths_.rbegin()->first;
    resizingByProgram_ = true;
    // An empty text gives just the cell's margins. With a focus-frame margin of 2 that is 2 * (2 +
    // 1) + 1 = 7, so a widest caption of 120 pixels makes a column of 127.
    setColumnWidth(0, cellWidthFor(QString()) + widest);
    for (int column = kFirstPercentColumn; column <= kLastPercentColumn; ++column)
        setColumnWidth(column, percentColumnHeaderWidth(column));
    // The resize signals arrive during the calls above, so the flag can be lowered here; left up,
    // it would hide later resizing by the user.
    resizingByProgram_ = false;
}

int BaseListView::percentColumnHeaderWidth(int column) const
{
    // The hint comes from the header's text, font and style, so it is asked for at each fit and
    // not stored.
    return header()->sectionSizeHint(column);
}

} // namespace mixtrel::calculator
