#pragma once

#include "calculator/base_list_model.h"

#include <QTreeView>

#include <map>

class QMenu;

namespace mixtrel::calculator {

// The base list as the user sees it: a report with grid lines and groups. Column 0 has a fixed
// width until a long caption switches it to fitting its contents; from then on it follows the
// widest caption whenever a caption is set, until the user resizes it by hand. The weights column
// opens wide enough for any weight below 100 kg and widens for a longer one; no width follows a
// base that is removed.
class BaseListView : public QTreeView {
    Q_OBJECT
public:
    explicit BaseListView(QWidget* parent = nullptr);

    BaseListModel& rows() { return *model_; }
    const BaseListModel& rows() const { return *model_; }

    // Removes the selected input row, and the result row with it, which no longer tells what the
    // inputs give; false when no input row is selected.
    bool removeSelectedBase();
    // Removes the result row, if there is one.
    void removeResult();

    // How wide the list must be to show every column at its present width, with room for a
    // vertical scroll bar.
    int widthForAllColumns() const;

    // Switches column 0 to fitting its contents and fits it now.
    void fitNameColumn();
    bool isNameColumnFitting() const { return nameColumnFitting_; }

protected:
    // Delete removes the selected base.
    void keyPressEvent(QKeyEvent* event) override;
    // "Remove" for the base under the pointer.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showGroups();
    void countCaption(const QString& caption, int delta);
    void applyNameColumnFit();
    int percentColumnHeaderWidth(int column) const;
    int cellWidthFor(const QString& text) const;

    BaseListModel* model_;
    QMenu* menu_;
    bool nameColumnFitting_ = false;
    bool resizingByProgram_ = false;
    std::map<int, int> captionWidths_; // pixel width of a non-empty caption -> how many rows have it
};

} // namespace mixtrel::calculator
