#include "app/ui/items/ItemDetailHeader.h"

#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>

#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/TierViews.h"
#include "app/ui/design/VaelComponents.h"
#include "app/ui/widgets/CopyButton.h"
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/Labels.h"

namespace vael {

namespace {

// The header: glyph, name, tier badge and blurb, and "Copy for AI" beside the name while the name
// keeps room for a few words, else level with the badge, else under the blurb; the blurb runs under
// the button too, so a narrow pane never squeezes the name or the blurb into a sliver.
class DetailHeader final : public QWidget {
public:
    // `handoff` may be null: the name and blurb then take the whole width.
    DetailHeader(QWidget* glyph, QLabel* name, QWidget* badge, QLabel* blurb, QWidget* handoff)
        : name_(name), badge_(badge), blurb_(blurb), handoff_(handoff), grid_(new QGridLayout(this)) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(16);
        grid_->setVerticalSpacing(8);
        grid_->addWidget(glyph, 0, 0, 4, 1, Qt::AlignTop);
        grid_->setColumnStretch(1, 1);
        arrange(Place::besideName);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int nameRoom = name_->fontMetrics().averageCharWidth() * 16;
        const int spacing = grid_->horizontalSpacing();
        const int button = handoff_ ? handoff_->sizeHint().width() : -spacing;
        const int text = width() - 52 - spacing;
        arrange(text >= nameRoom + spacing + button                      ? Place::besideName
                : text >= badge_->sizeHint().width() + spacing + button ? Place::besideBadge
                                                                         : Place::underBlurb);
    }

private:
    enum class Place { besideName, besideBadge, underBlurb };

    void arrange(Place place) {
        if (place == place_ && grid_->indexOf(name_) >= 0) return;
        place_ = place;
        for (QWidget* widget : {static_cast<QWidget*>(name_), badge_, static_cast<QWidget*>(blurb_), handoff_})
            if (widget) grid_->removeWidget(widget);
        switch (place) {
            case Place::besideName:
                grid_->addWidget(name_, 0, 1, 1, handoff_ ? 1 : 2);
                if (handoff_) grid_->addWidget(handoff_, 0, 2, Qt::AlignTop);
                grid_->addWidget(badge_, 1, 1, 1, 2, Qt::AlignLeft);
                grid_->addWidget(blurb_, 2, 1, 1, 2);
                break;
            case Place::besideBadge:
                grid_->addWidget(name_, 0, 1, 1, 2);
                grid_->addWidget(badge_, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
                if (handoff_) grid_->addWidget(handoff_, 1, 2, Qt::AlignVCenter);
                grid_->addWidget(blurb_, 2, 1, 1, 2);
                break;
            case Place::underBlurb:
                grid_->addWidget(name_, 0, 1, 1, 2);
                grid_->addWidget(badge_, 1, 1, 1, 2, Qt::AlignLeft);
                grid_->addWidget(blurb_, 2, 1, 1, 2);
                if (handoff_) grid_->addWidget(handoff_, 3, 1, 1, 2, Qt::AlignLeft);
                break;
        }
        updateGeometry();
    }

    QLabel* name_;
    QWidget* badge_;
    QLabel* blurb_;
    QWidget* handoff_;
    QGridLayout* grid_;
    Place place_ = Place::besideName;
};

}  // namespace

QWidget* itemDetailHeader(const ItemPayload& payload, const std::string& aiAccess, std::function<QString()> handoff,
                          TimerSource& timers) {
    const auto& tier = TierStyle::of(aiAccess);
    const std::string firstLabel = payload.fields.empty() ? std::string() : payload.fields.front().label;
    auto* glyph = new ItemGlyph(FieldGlyph::symbol(firstLabel), tier.tint, 52);
    glyph->setObjectName("itemGlyph");
    // A name of any length: cut to a readable one, then broken anywhere over a few lines at most.
    auto* name = new ElidedLabel(3);
    name->setFont(VaelFont::style(TextStyle::title, QFont::DemiBold));
    name->setFullText(shortName(payload.name));
    name->setObjectName("itemName");
    // Cut or not, the name is whole for a screen reader and under the pointer.
    name->setAccessibleName(displayName(payload.name));
    name->setToolTip(plainToolTip(displayName(payload.name)));
    auto* badge = new TierBadge(tier);
    badge->setObjectName("tierBadge");
    auto* blurb = styledLabel(tier.blurb, TextStyle::callout, QFont::Normal, true);
    blurb->setObjectName("tierBlurb");
    blurb->setAccessibleName(tier.blurb);
    blurb->setWordWrap(true);
    AICopyButton* copy = nullptr;
    if (handoff) {
        copy = new AICopyButton(std::move(handoff), timers);
        copy->setObjectName("copyForAI");
    }
    auto* header = new DetailHeader(glyph, name, badge, blurb, copy);
    header->setObjectName("itemDetail.header");
    return header;
}


}  // namespace vael
