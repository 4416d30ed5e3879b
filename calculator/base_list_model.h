#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <array>
#include <vector>

namespace mixtrel::calculator {

// The rows of the base list in the order they were added; the texts are the only store of the
// entered bases. The model shows them as a tree: one top-level entry per group ("Result" above
// "Input"), the rows of that group below it.
class BaseListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kResultGroup = 0;
    static constexpr int kInputGroup = 1;
    static constexpr int kColumnCount = 8;
    static constexpr int kCellCount = kColumnCount - 1;

    explicit BaseListModel(QObject* parent = nullptr);

    // Rows in the order they were added, over both groups.
    int count() const { return static_cast<int>(rows_.size()); }
    int group(int row) const { return rows_.at(row).group; }
    QString caption(int row) const { return rows_.at(row).caption; }
    QString cell(int row, int index) const { return rows_.at(row).cells.at(index); }

    // The first row of a group, in the order rows were added; -1 when the group is empty.
    int firstRowOf(int group) const;

    // The row an index of the model shows, -1 for a group entry.
    int rowAt(const QModelIndex& index) const;

    int addRow(int group, const QString& caption);
    void appendCell(int row, const QString& text);
    // The tool tip of a row's cell (0 to kCellCount - 1).
    void setToolTip(int row, int cell, const QString& text);
    QString toolTip(int row, int cell) const;
    void setCaption(int row, const QString& caption);
    void deleteRow(int row);
    void clear();

    void setColumnAlignment(int column, Qt::Alignment alignment);

    // The subtitle of a group entry, shown under its header.
    static constexpr int SubtitleRole = Qt::UserRole + 1;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // A row's caption was set to a new text (also when a row is added with a non-empty caption).
    void captionChanged(int row, const QString& before, const QString& after);

private:
    struct Row {
        int group;
        QString caption;
        std::vector<QString> cells;
        std::vector<QString> toolTips; // by cell, as far as any is set
    };
    static constexpr quintptr kGroupId = 0; // internal id of the group entries; rows use group + 1

    QModelIndex groupIndex(int group) const;
    // The position of a row inside its group, and back.
    int positionInGroup(int row) const;

    std::vector<Row> rows_;
    std::array<std::vector<int>, 2> members_; // rows of each group, in order
    std::array<Qt::Alignment, kColumnCount> alignment_{};
};

} // namespace mixtrel::calculator
