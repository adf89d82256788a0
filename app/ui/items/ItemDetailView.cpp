#include "app/ui/items/ItemDetailView.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/agent/VaultRef.h"
#include "app/items/AIHandoffFormatter.h"
#include "app/model/ModelLog.h"
#include "app/ui/items/ItemDetailHeader.h"
#include "app/ui/items/ItemFieldRows.h"
#include "app/ui/items/ItemReferenceCard.h"
#include "app/ui/widgets/CopyButton.h"
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/ErrorLabel.h"
#include "app/ui/widgets/GroupedSurface.h"
#include "app/ui/widgets/Labels.h"
#include "app/ui/design/MotionPreference.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelComponents.h"
#include "core/text/TextRules.h"

namespace vael {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The object names from below `top` down to `widget`, unnamed ones left out: where a control sits
// in a card, the same in the card rebuilt for the item's next version.
QStringList namedPath(QWidget* widget, QWidget* top) {
    QStringList path;
    for (QWidget* at = widget; at && at != top; at = at->parentWidget())
        if (!at->objectName().isEmpty()) path.prepend(at->objectName());
    return path;
}

}  // namespace

ItemDetailView::ItemDetailView(ItemDetailViewModel* vm, std::string aiAccess, WebsiteSave onWebsiteSave,
                               std::string collection, TimerSource& timers, const Clock& clock,
                               std::optional<ShadowingItem> shadowedBy, QWidget* parent)
    : QScrollArea(parent),
      vm_(vm),
      aiAccess_(std::move(aiAccess)),
      onWebsiteSave_(std::move(onWebsiteSave)),
      collection_(std::move(collection)),
      shadowedBy_(std::move(shadowedBy)),
      timers_(timers),
      clock_(clock) {
    setObjectName("itemDetail");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes through the pane's controls (each scrolled into view), never to the unnamed pane.
    setFocusPolicy(Qt::NoFocus);
    if (vm_) vm_->setParent(this);

    auto* page = new QWidget;
    page->setObjectName("itemDetail.page");
    auto* across = new QHBoxLayout(page);
    across->setContentsMargins(0, 0, 0, 0);
    auto* columnWidget = new QWidget;
    columnWidget->setObjectName("itemDetail.column");
    columnWidget->setMaximumWidth(kMaxColumnWidth);
    column_ = new QVBoxLayout(columnWidget);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(24);
    // Up to 560 wide against the leading edge; the rest of the pane stays empty.
    across->addWidget(columnWidget, 1);
    across->addStretch(0);
    setWidget(page);

    // The website starts from the item once, and then belongs to the pane.
    header_ = buildHeader();
    fields_ = buildFieldsCard();
    column_->addWidget(header_);
    column_->addWidget(fields_);
    column_->addWidget(buildWebsiteCard());
    reference_ = buildReferenceCard();
    column_->addWidget(reference_);
    column_->addStretch(1);
    if (vm_) {
        website_->setText(qs(vm_->payload().url.value_or("")));
        strictMatch_->setChecked(vm_->payload().strictMatch.value_or(false));
    }
    refreshWebsite();
}

ItemDetailView::~ItemDetailView() { forgetValues(); }

void ItemDetailView::forgetValues() {
    if (vm_) vm_->forget();
}

void ItemDetailView::setViewModel(ItemDetailViewModel* vm) {
    if (vm == vm_) return;
    if (vm) vm->setParent(this);
    // Read before the old model lets go of its values, which hides what showed them.
    const auto keyboard = focusPlace();
    if (vm_) {
        // What the owner revealed, or is still being asked to reveal, carries over to the item as it is now.
        vm_->handOver(vm);
        if (!vm_->asking()) vm_->deleteLater();
    }
    vm_ = vm;
    buildItem();
    restoreFocus(keyboard);
    refreshWebsite();
}

void ItemDetailView::replaceCard(QWidget*& old, QWidget* fresh) {
    delete column_->replaceWidget(old, fresh);  // the layout's item is ours to free
    fresh->show();
    old->hide();  // out of Tab's way until it goes
    old->deleteLater();
    old = fresh;
}

ItemDetailView::FocusPlace ItemDetailView::focusPlace() const {
    QWidget* focused = window()->focusWidget();
    for (QWidget* const* card : {&header_, &fields_, &reference_})
        if (*card && (*card)->isAncestorOf(focused)) return {card, namedPath(focused, *card)};
    return {};
}

void ItemDetailView::restoreFocus(const FocusPlace& place) {
    if (!place.card || !*place.card) return;
    QWidget* card = *place.card;
    const auto candidates = card->findChildren<QWidget*>();
    // The same control of the rebuilt card, else the first one shown in the same row.
    for (auto path = place.path; !path.isEmpty(); path.removeLast()) {
        const auto same = std::find_if(candidates.begin(), candidates.end(), [&](QWidget* control) {
            return namedPath(control, card).mid(0, path.size()) == path && (control->focusPolicy() & Qt::TabFocus) &&
                   control->isVisibleTo(this) && control->isEnabled();
        });
        if (same != candidates.end()) {
            (*same)->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void ItemDetailView::buildItem() {
    replaceCard(header_, buildHeader());
    replaceCard(fields_, buildFieldsCard());
    replaceCard(reference_, buildReferenceCard());
    chainTabOrder();
}

void ItemDetailView::setPlacement(std::string aiAccess, std::string collection,
                                  std::optional<ShadowingItem> shadowedBy) {
    if (aiAccess == aiAccess_ && collection == collection_ && shadowedBy == shadowedBy_) return;
    // The header holds "Copy for AI", offered only while the references reach this item.
    const bool headerChanged = aiAccess != aiAccess_ || shadowedBy.has_value() != shadowedBy_.has_value();
    const auto keyboard = focusPlace();
    aiAccess_ = std::move(aiAccess);
    collection_ = std::move(collection);
    shadowedBy_ = std::move(shadowedBy);
    if (headerChanged) replaceCard(header_, buildHeader());
    replaceCard(reference_, buildReferenceCard());
    chainTabOrder();
    restoreFocus(keyboard);
}

std::vector<QWidget*> ItemDetailView::controls(bool shownOnly) const {
    std::vector<QWidget*> controls;
    for (int i = 0; i < column_->count(); ++i) {
        auto* card = column_->itemAt(i)->widget();
        if (!card) continue;
        for (auto* control : card->findChildren<QWidget*>()) {
            if (!(control->focusPolicy() & Qt::TabFocus)) continue;
            if (!shownOnly || (control->isVisibleTo(this) && control->isEnabled())) controls.push_back(control);
        }
    }
    return controls;
}

std::vector<QWidget*> ItemDetailView::tabOrder() const { return controls(true); }

void ItemDetailView::chainTabOrder() {
    // Rebuilt cards join the end of the window's focus chain: put the column's controls back in a
    // row after whatever comes before the pane (the list), so Tab from there, and Shift+Tab back,
    // go down and up the cards as they stand. The website field is never rebuilt, so it marks the place.
    QWidget* before = website_->previousInFocusChain();
    while (before != website_ && (before == this || isAncestorOf(before) || before->focusPolicy() == Qt::NoFocus))
        before = before->previousInFocusChain();
    QWidget* previous = before == website_ ? nullptr : before;
    // Hidden ones too (Save, a row's copy button), so each comes in its place when it shows.
    for (auto* control : controls(false)) {
        if (previous) setTabOrder(previous, control);
        previous = control;
    }
}

QString ItemDetailView::reference() const {
    if (!vm_ || shadowedBy_) return {};
    const auto& payload = vm_->payload();
    const std::string label = payload.fields.empty() ? std::string() : payload.fields.front().label;
    return qs(VaultRef::make(collection_, payload.name, label));
}

bool ItemDetailView::websiteDirty() const {
    if (!vm_) return false;
    const auto typed = trimBlanks(website_->text().toStdString());
    return typed != vm_->payload().url.value_or("") ||
           strictMatch_->isChecked() != vm_->payload().strictMatch.value_or(false);
}

QWidget* ItemDetailView::buildHeader() {
    const ItemPayload empty;
    std::function<QString()> handoff;
    if (!shadowedBy_) handoff = [this] { return handoffText(); };
    return itemDetailHeader(vm_ ? vm_->payload() : empty, aiAccess_, std::move(handoff), timers_);
}

QString ItemDetailView::handoffText() const {
    if (!vm_ || shadowedBy_) return {};
    return qs(AIHandoffFormatter::render(vm_->payload(), aiAccess_, collection_));
}

QWidget* ItemDetailView::buildFieldsCard() {
    auto* surface = new GroupedSurface(0);
    surface->setObjectName("itemDetail.fields");
    if (vm_) {
        const auto& fields = vm_->payload().fields;
        std::vector<PlainFieldRow*> plain;
        std::vector<OTPFieldRow*> codes;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) surface->content()->addWidget(separatorLine());
            const int index = static_cast<int>(i);
            if (fields[i].kind == ItemField::Kind::otp) {
                codes.push_back(new OTPFieldRow(fields[i], index, timers_, clock_));
                surface->content()->addWidget(codes.back());
            } else {
                auto* row = new PlainFieldRow(vm_, index, timers_);
                plain.push_back(row);
                surface->content()->addWidget(row);
            }
        }
        connect(vm_, &ItemDetailViewModel::revealedIndicesChanged, surface, [plain] {
            for (auto* row : plain) row->refresh();
        });
        connect(vm_, &ItemDetailViewModel::valuesForgotten, surface, [plain, codes] {
            for (auto* row : plain) row->forget();
            for (auto* row : codes) row->forget();
        });
    }
    if (surface->content()->count() == 0) surface->setMinimumHeight(24);
    auto* notes = new QWidget;
    auto* stack = new QVBoxLayout(notes);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    // A reveal that could ask nobody says so here; the value stays masked.
    auto* note = new ErrorLabel;
    note->setObjectName("presenceNote");
    stack->addWidget(note);
    // A revealed value the item's latest write changed says so, rather than changing unannounced.
    auto* changed = styledLabel({}, TextStyle::caption, QFont::Normal, true);
    changed->setObjectName("changeNote");
    changed->setWordWrap(true);
    stack->addWidget(changed);
    // The two notes' place takes no room while neither has anything to say.
    const auto show = [notes, note, changed](const QString& presence, const QString& change) {
        note->setMessage(presence);
        changed->setText(change);
        changed->setAccessibleName(change);
        changed->setVisible(!change.isEmpty());
        notes->setVisible(!presence.isEmpty() || !change.isEmpty());
    };
    if (vm_) {
        show(vm_->presenceNote(), vm_->changeNote());
        for (auto signal : {&ItemDetailViewModel::presenceNoteChanged, &ItemDetailViewModel::changeNoteChanged})
            connect(vm_, signal, notes, [show, vm = vm_] { show(vm->presenceNote(), vm->changeNote()); });
    } else {
        show({}, {});
    }
    return detailCard("FIELDS", surface, notes);
}

QWidget* ItemDetailView::buildWebsiteCard() {
    auto* surface = new GroupedSurface(12);
    surface->setObjectName("itemDetail.website");
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* globe = symbolLabel("globe", VaelTheme::secondaryText(palette()), 16);
    row->addWidget(globe);
    website_ = new QLineEdit;
    website_->setObjectName("website");
    website_->setAccessibleName("Website");
    website_->setPlaceholderText("https://example.com/login");
    website_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhUrlCharactersOnly);
    row->addWidget(website_, 1);
    save_ = new QPushButton("Save");
    save_->setObjectName("saveWebsite");
    save_->setAccessibleName("Save");
    save_->setFont(VaelFont::style(TextStyle::callout));
    // Prominent at small size: the accent fill, little padding.
    const QColor accent = VaelTheme::accent(palette());
    save_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 5px;"
                                        " padding: 3px 10px; }"
                                        "QPushButton:pressed { background: %3; }"
                                        "QPushButton:focus { border: 1px solid %3; }")
                             .arg(accent.name(), palette().color(QPalette::HighlightedText).name(),
                                  accent.darker(120).name()));
    row->addWidget(save_);
    savedMark_ = symbolLabel("checkmark", systemColor(SystemColor::green, palette()), 16);
    savedMark_->setObjectName("websiteSaved");
    savedMark_->setAccessibleName("Saved");
    row->addWidget(savedMark_);
    surface->content()->addLayout(row);
    surface->content()->addSpacing(12);

    strictMatch_ = new QCheckBox("Exact host only");
    strictMatch_->setObjectName("strictMatch");
    strictMatch_->setAccessibleName("Exact host only");
    surface->content()->addWidget(strictMatch_);
    auto* strictCaption =
        styledLabel("Autofill only on this exact address \u2014 for banks and shared hosts.", TextStyle::caption,
                    QFont::Normal, true);
    strictCaption->setObjectName("strictMatchCaption");
    strictCaption->setWordWrap(true);
    strictCaption->setContentsMargins(24, 0, 0, 0);
    surface->content()->addWidget(strictCaption);

    websiteCaption_ = styledLabel({}, TextStyle::caption);
    websiteCaption_->setObjectName("websiteCaption");
    websiteCaption_->setWordWrap(true);

    connect(website_, &QLineEdit::textChanged, this, [this] { refreshWebsite(); });
    connect(strictMatch_, &QCheckBox::toggled, this, [this] { refreshWebsite(); });
    // Return saves nothing: only the button does.
    connect(save_, &QPushButton::clicked, this, [this] { saveWebsite(); });
    return detailCard("WEBSITE", surface, websiteCaption_);
}

QWidget* ItemDetailView::buildReferenceCard() {
    return itemReferenceCard(reference(), shadowedBy_, [this] { return reference(); }, timers_);
}

void ItemDetailView::refreshWebsite() {
    // Save while there is something to save, else the check once a save succeeded, else nothing.
    const bool dirty = onWebsiteSave_ && websiteDirty();
    save_->setVisible(dirty);
    savedMark_->setVisible(!dirty && websiteSaved_);
    const auto caption = websiteError_ ? qs(*websiteError_)
                                       : QString("The browser extension offers this login only on matching sites.");
    websiteCaption_->setText(caption);
    websiteCaption_->setAccessibleName(caption);
    QPalette palette = websiteCaption_->palette();
    palette.setColor(QPalette::WindowText, websiteError_ ? systemColor(SystemColor::red, this->palette())
                                                         : VaelTheme::secondaryText(this->palette()));
    websiteCaption_->setPalette(palette);
}

QCoro::Task<> ItemDetailView::saveWebsite() {
    if (!onWebsiteSave_) co_return;
    const auto typed = website_->text().toStdString();
    std::optional<std::string> website;
    if (!typed.empty()) website = typed;
    const bool strict = strictMatch_->isChecked();
    auto save = onWebsiteSave_;
    QPointer<ItemDetailView> self(this);
    std::optional<std::string> failure;
    try {
        auto saving = save(std::move(website), strict);
        co_await saving;
    } catch (...) {
        // A storage fault by its cause, as agents are told, never the database's own text.
        failure = "Couldn't save: " + describe(std::current_exception());
    }
    if (!self) co_return;
    if (failure) {
        websiteError_ = std::move(failure);
    } else {
        websiteSaved_ = true;
        websiteError_.reset();
    }
    refreshWebsite();
}

}  // namespace vael
