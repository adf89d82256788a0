#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

#include "app/model/ModelTime.h"
#include "app/model/items/ItemDetailViewModel.h"
#include "app/ui/items/CodeRowView.h"
#include "app/ui/widgets/SecondTicker.h"
#include "core/Clock.h"

class QPushButton;
class QVariantAnimation;

namespace vael {

class CopyButton;
class ElidedLabel;

// A field shown as its value or the mask, with Reveal or a copy button.
class PlainFieldRow final : public QWidget {
public:
    PlainFieldRow(ItemDetailViewModel* vm, int index, TimerSource& timers);

    // Follows the model: the value or the mask, and which of Reveal and copy is offered.
    void refresh();
    // The label, its accessible name and this row let go of the value, and what only they held
    // is overwritten.
    void forget();

private:
    void show(QString text);
    void fadeValue(double opacity);

    QPointer<ItemDetailViewModel> vm_;
    int index_;
    ElidedLabel* value_;
    QPushButton* reveal_;
    CopyButton* copy_;
    QString shown_;
    bool revealed_ = false;
    QVariantAnimation* revealMotion_ = nullptr;
};

// A one-time-code field: the live code, its ring and "Copy code", or "Invalid seed". The seed itself
// is never shown, and no approval is asked for the code.
class OTPFieldRow final : public QWidget {
public:
    OTPFieldRow(const ItemField& field, int index, TimerSource& timers, const Clock& clock);
    ~OTPFieldRow() override;

    // The seed is a secret: gone with the row, or as soon as the pane forgets its values.
    void forget();

private:
    void refresh();

    std::string seed_;
    const Clock& clock_;
    SecondTicker ticker_;
    LiveCodeParts live_{};
    bool forgotten_ = false;
};

}  // namespace vael
