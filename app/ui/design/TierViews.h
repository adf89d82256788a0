#pragma once

// The AI access tier as the screens show it: a badge, and the picker of the three tiers.

#include <QAbstractButton>
#include <QWidget>

#include <vector>

#include "app/ui/design/VaelTheme.h"

namespace vael {

// A capsule with the tier's symbol and (unless compact) its title. Reads "AI access: <title>".
class TierBadge : public QWidget {
public:
    explicit TierBadge(const TierStyle& tier, bool compact = false, QWidget* parent = nullptr);
    void setTier(const TierStyle& tier);
    const TierStyle& tier() const { return tier_; }
    bool isCompact() const { return compact_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TierStyle tier_;
    bool compact_;
};

// Three chips, one per tier; the checked chip is the one whose id equals tierID exactly.
class TierChipPicker : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString tierID READ tierID WRITE setTierID NOTIFY tierIDChanged)

public:
    explicit TierChipPicker(QString tierID = TierStyle::humanGated().id, QWidget* parent = nullptr);
    const QString& tierID() const { return tierID_; }
    // Signals only on change; an unknown id checks no chip.
    void setTierID(const QString& id);
    // Chips in TierStyle::all() order; objectName "tierChip.<id>".
    const std::vector<QAbstractButton*>& chips() const { return chips_; }

signals:
    void tierIDChanged(const QString& id);

private:
    void syncChips();
    QString tierID_;
    std::vector<QAbstractButton*> chips_;
};

}  // namespace vael
