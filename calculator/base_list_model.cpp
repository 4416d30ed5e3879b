/*
 * Stores bases as one flat list of rows and presents them to Qt as a tree of two groups. Callers
 * use a row number, the place in rows_, while a view uses a group and a position inside it;
 * members_ translates between the two. The internal id of an index tells its level: 0 for a group
 * entry, otherwise the row's group plus one. Structural changes update rows_ and members_ together
 * between Qt's begin and end calls. Deleting a row lowers the numbers of later rows, so a number
 * kept across a deletion may point elsewhere.
 */
#include "calculator/base_list_model.h"

#include <algorithm>

namespace mixtrel::calculator {

namespace {

struct GroupTexts {
    const char* header;
    const char* subtitle;
};
// Indexed by group number, so the order must match kResultGroup (0) and kInputGroup (1).
constexpr GroupTexts kGroups[] = {
    {"Result", "Resulting eLiquid Base"},
    {"Input", "Add all ingredients of your eLiquid Base here"},
};
// One text per column, kColumnCount in all; column 0 is the caption and the others show cells 0 to
// 6.
constexpr const char* kHeaders[] = {"Name", "ml", "PG %", "VG %", "PEG400 %", "H2O %", "mg NIKOTIN / ml", "g"};

} // namespace

BaseListModel::BaseListModel(QObject* parent)
    : QAbstractItemModel(parent)
{
    alignment_.fill(Qt::AlignLeft | Qt::AlignVCenter);
}

// The numbers in a group's list ascend, so the front is the earliest row and no search is needed.
int BaseListModel::firstRowOf(int group) const
{
    const std::vector<int>& rows = members_.at(static_cast<std::size_t>(group));
    return rows.empty() ? -1 : rows.front();
}

int BaseListModel::rowAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == kGroupId)
        return -1;
    // With rows added as Input, Result, Input, members_ is {1} and {0, 2}. An index with id 2 and
    // row 1 then means members_[1][1], which is row 2.
    return members_.at(index.internalId() - 1).at(index.row());
}

int BaseListModel::addRow(int group, const QString& caption)
{
    auto& members = members_.at(group);
    const int position = static_cast<int>(members.size());
    beginInsertRows(groupIndex(group), position, position);
    rows_.push_back({group, caption, {}});
    // count() already includes the new row, so this is its own number. It is the highest so far,
    // which keeps the group's list sorted for positionInGroup.
    members.push_back(count() - 1);
    endInsertRows();
    // Sent after endInsertRows, so a listener that queries the model finds the row in place.
    if (!caption.isEmpty())
        emit captionChanged(count() - 1, QString(), caption);
    return count() - 1;
}

// Cells are filled from left to right; once a row has kCellCount of them, further texts are
// dropped without a signal.
void BaseListModel::appendCell(int row, const QString& text)
{
    Row& r = rows_.at(row);
    if (static_cast<int>(r.cells.size()) >= kCellCount)
        return;
    r.cells.push_back(text);
    // The size after the push is the column of the new cell, because column 0 holds the caption:
    // the first cell gives size 1 and column 1.
    const QModelIndex changed = index(positionInGroup(row), static_cast<int>(r.cells.size()), groupIndex(r.group));
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void BaseListModel::setToolTip(int row, int cell, const QString& text)
{
    Row& r = rows_.at(row);
    if (cell < 0 || cell >= kCellCount)
        return;
    // Tool tips do not depend on the cells being there. Setting one for cell 3 of a row without
    // any grows the list to four, the first three empty.
    if (static_cast<int>(r.toolTips.size()) <= cell)
        r.toolTips.resize(static_cast<std::size_t>(cell) + 1);
    r.toolTips[static_cast<std::size_t>(cell)] = text;
    const QModelIndex changed = index(positionInGroup(row), cell + 1, groupIndex(r.group));
    emit dataChanged(changed, changed, {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

QString BaseListModel::toolTip(int row, int cell) const
{
    const Row& r = rows_.at(row);
    return cell >= 0 && cell < static_cast<int>(r.toolTips.size()) ? r.toolTips[static_cast<std::size_t>(cell)]
                                                                     : QString();
}

void BaseListModel::setCaption(int row, const QString& caption)
{
    Row& r = rows_.at(row);
    // An unchanged text sends no signal. Otherwise the old text is kept for captionChanged, whose
    // listeners need both to keep a tally of captions.
    if (r.caption == caption)
        return;
    const QString before = std::exchange(r.caption, caption);
    const QModelIndex changed = index(positionInGroup(row), 0, groupIndex(r.group));
    emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
    emit captionChanged(row, before, caption);
}

void BaseListModel::deleteRow(int row)
{
    const int group = rows_.at(row).group;
    // Taken before anything is erased, since it is looked up through rows_ and members_.
    const int position = positionInGroup(row);
    beginRemoveRows(groupIndex(group), position, position);
    rows_.erase(rows_.begin() + row);
    auto& members = members_.at(group);
    members.erase(members.begin() + position);
    // Both groups are renumbered, as the row numbers run across them. With {1} and {0, 2, 3},
    // deleting row 1 leaves {} and {0, 1, 2}.
    for (auto& list : members_) {
        for (int& member : list) {
            if (member > row)
                --member;
        }
    }
    endRemoveRows();
}

// A reset sends no signal per row or caption, so listeners with their own tallies must react to
// the reset itself. Column alignments are kept.
void BaseListModel::clear()
{
    beginResetModel();
    rows_.clear();
    for (auto& list : members_)
        list.clear();
    endResetModel();
}

void BaseListModel::setColumnAlignment(int column, Qt::Alignment alignment)
{
    alignment_.at(column) = alignment;
    emit headerDataChanged(Qt::Horizontal, column, column);
    // The cells take their alignment from the same array as the header, so the filled part of both
    // groups has to be told as well.
    for (int group = 0; group < 2; ++group) {
        const int n = rowCount(groupIndex(group));
        if (n > 0)
            emit dataChanged(index(0, column, groupIndex(group)), index(n - 1, column, groupIndex(group)),
                             {Qt::TextAlignmentRole});
    }
}

QModelIndex BaseListModel::groupIndex(int group) const
{
    return createIndex(group, 0, kGroupId);
}

// The row must exist; its group is read from rows_ and its number then sought in that group's
// list.
int BaseListModel::positionInGroup(int row) const
{
    const auto& members = members_.at(rows_.at(row).group);
    // Rows of a group are added in order, so the list is sorted.
    return static_cast<int>(std::lower_bound(members.begin(), members.end(), row) - members.begin());
}

QModelIndex BaseListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= kColumnCount || row < 0)
        return {};
    // Without a parent only the two group entries exist, in every column. Below a group the id
    // carries the group, so parent() can find it again: parent row 1 gives id 2.
    if (!parent.isValid())
        return row < 2 ? createIndex(row, column, kGroupId) : QModelIndex();
    if (parent.internalId() != kGroupId || row >= static_cast<int>(members_.at(parent.row()).size()))
        return {};
    return createIndex(row, column, static_cast<quintptr>(parent.row() + 1));
}

QModelIndex BaseListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == kGroupId)
        return {};
    return groupIndex(static_cast<int>(child.internalId()) - 1);
}

int BaseListModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return 2;
    // As usual in Qt models, only column 0 of an entry has children. The rows themselves have
    // none.
    if (parent.internalId() == kGroupId && parent.column() == 0)
        return static_cast<int>(members_.at(parent.row()).size());
    return 0;
}

int BaseListModel::columnCount(const QModelIndex&) const
{
    return kColumnCount;
}

QVariant BaseListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == kGroupId) {
        // A screen reader hears the group's header and subtitle in every cell of its line.
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("%1: %2").arg(QString::fromLatin1(kGroups[index.row()].header),
                                               QString::fromLatin1(kGroups[index.row()].subtitle));
        if (index.column() != 0)
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(kGroups[index.row()].header);
        if (role == SubtitleRole)
            return QString::fromLatin1(kGroups[index.row()].subtitle);
        return {};
    }
    const Row& row = rows_.at(members_.at(index.internalId() - 1).at(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == 0)
            return row.caption;
        // A cell not yet appended reads as an empty text, so a row can be shown while it is being
        // filled.
        if (index.column() - 1 < static_cast<int>(row.cells.size()))
            return row.cells[index.column() - 1];
        return QString();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(alignment_.at(index.column()));
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: // the exact share, for a screen reader too
        if (index.column() > 0 && index.column() - 1 < static_cast<int>(row.toolTips.size())
            && !row.toolTips[index.column() - 1].isEmpty())
            return row.toolTips[index.column() - 1];
        return {};
    default:
        return {};
    }
}

// Captions are the only editable texts. setCaption sends the signals, and true is returned even if
// the text was the same.
bool BaseListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.internalId() == kGroupId || index.column() != 0)
        return false;
    setCaption(members_.at(index.internalId() - 1).at(index.row()), value.toString());
    return true;
}

Qt::ItemFlags BaseListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Group entries cannot be selected, so a selection holds base or result rows only.
    if (index.internalId() == kGroupId)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant BaseListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(alignment_.at(section));
    return {};
}

} // namespace mixtrel::calculator
