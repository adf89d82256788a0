#pragma once

#include <QWidget>

#include <chrono>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/model/AppModel.h"
#include "app/ui/widgets/SecondTicker.h"

class QListWidget;
class QStackedLayout;

namespace vael {

class CodeRowView;
class EmptyStateView;

// The live codes of several items, in the order given, all redrawn on one tick a second (no tick
// while the list is empty, which shows "No codes yet"). Rows are kept by item id across setCodes:
// only the rows of codes that came, went or moved are made or dropped, a few milliseconds' worth a
// turn. A hidden list makes its rows when it is first shown or asked for them. A selectable list lets one row be chosen at a time.
class CodesList : public QWidget {
    Q_OBJECT

public:
    CodesList(AppModel::CodeRows codes, bool compact, bool selectable, TimerSource& timers, const Clock& clock,
              QWidget* parent = nullptr);

    // The same codes again (the same shared list) change nothing.
    void setCodes(AppModel::CodeRows codes);
    const std::vector<AppModel::CodeRow>& codes() const { return *codes_; }
    std::optional<Uuid> selection() const { return selection_; }
    // Selects the row with that id (nothing for an id not listed); signals only on change.
    void setSelection(std::optional<Uuid> id);
    bool isTicking() const { return ticker_.isActive(); }
    std::vector<CodeRowView*> rows() const;
    // The rows made and shown now; never makes them (screen readers ask at any time).
    std::vector<CodeRowView*> shownRows() const;

protected:
    void showEvent(QShowEvent* event) override;

signals:
    void selectionChanged(std::optional<vael::Uuid> id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void syncSelectionFromList();
    // Brings the row widgets in line with codes_, within the budget when one is given (the rest in
    // later turns).
    void buildRows(std::optional<std::chrono::milliseconds> budget) const;
    void buildRowsLater() const;
    void insertRow(int at, const AppModel::CodeRow& code) const;
    void dropRow(int at) const;
    void arrangeRow(int at) const;
    // Side by side or stacked, as the list's width allows, and each entry as tall as its row.
    void arrangeRows() const;
    CodeRowView* rowAt(int at) const;
    bool listed(const Uuid& id) const;

    AppModel::CodeRows codes_;
    bool compact_;
    bool selectable_;
    TimerSource& timers_;
    const Clock& clock_;
    SecondTicker ticker_;
    std::optional<Uuid> selection_;
    QStackedLayout* stack_;
    EmptyStateView* empty_;
    QListWidget* list_;
    static constexpr std::chrono::milliseconds kTurnBudget{8};
    mutable bool rowsStale_ = false;  // the rows are not yet in line with codes_
    mutable bool buildQueued_ = false;
    mutable bool idsCurrent_ = false;  // listedIds_ holds codes_'s ids
    mutable std::unordered_set<Uuid> listedIds_;
    mutable bool stacked_ = false;
    mutable int widest_ = 0;
};

}  // namespace vael
