/*
 * Shows the vault window's middle column: a title above a stack of five pages (codes, no items,
 * nothing here, no results, item list). follow chooses the page from the window model's Content
 * answer, given whether the list model has rows. Selection runs both ways with VaultWindowModel:
 * user row changes and clicks set the window's selected item, and window changes come back through
 * showSelection with selection signals blocked. The codes view comes from ScreenFactory and is
 * updated in place or rebuilt when the listing's change count moves. updatingCodes_ keeps the
 * view's callback from treating those updates as user choices.
 */
#include "app/ui/window/ItemListColumn.h"

#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/model/window/ItemListModel.h"
#include "app/model/window/VaultWindowModel.h"
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/widgets/DragBesidePointer.h"
#include "app/ui/widgets/EmptyStateView.h"
#include "app/ui/widgets/UniformRowListView.h"
#include "app/ui/ScreenFactory.h"
#include "app/ui/window/VaultItemRowDelegate.h"
#include "app/ui/window/VaultMenus.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelTheme.h"

namespace vael {

ItemListColumn::ItemListColumn(VaultWindowModel& window, ScreenFactory& screens, QWidget* parent)
    : QWidget(parent), window_(window), screens_(screens) {
    setObjectName("listColumn");
    // Width stays between 260 and 420 px as the window's columns share space.
    setMinimumWidth(260);
    setMaximumWidth(420);
    model_ = new ItemListModel(window_, this);
    // Each row's accessible text includes the display name of the group it sits in.
    model_->setAccessibleText([this](const AppModel::ItemRow& row) {
        return VaultItemRowDelegate::rowAccessibleText(row, displayName(window_.groupName(row.groupID)));
    });

    title_ = new QLabel(this);
    title_->setObjectName("listTitle");
    title_->setTextFormat(Qt::PlainText);
    VaelFont::apply(title_, TextStyle::title3, QFont::Bold);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName("listPages");

    codesPage_ = new QWidget(pages_);
    codesPage_->setObjectName("codesPage");
    auto* codesLayout = new QVBoxLayout(codesPage_);
    codesLayout->setContentsMargins(0, 0, 0, 0);

    noItems_ = new EmptyStateView("key.fill", "No items yet", "Add your first secret to get started.", pages_);
    noItems_->setObjectName("noItems");
    noItems_->setAccessibleName("No items yet");
    auto* add = new QPushButton(SymbolCatalog::icon("plus", Qt::white), "Add Item", noItems_);
    addFirstItem_ = add;
    add->setObjectName("addFirstItemButton");
    add->setAccessibleName("Add Item");
    add->setDefault(true);
    add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; padding: 6px 16px; }")
                           .arg(VaelTheme::brand().name()));
    // The button goes just before the empty-state layout's last item, and only when that layout is
    // a QVBoxLayout.
    if (auto* layout = qobject_cast<QVBoxLayout*>(noItems_->layout())) layout->insertWidget(layout->count() - 1, add, 0, Qt::AlignHCenter);
    // nullopt: the add is not tied to any project.
    connect(add, &QPushButton::clicked, this, [this] { window_.requestAddItem(std::nullopt); });

    nothingHere_ = new EmptyStateView("tray", "Nothing here", "No items in this category.", pages_);
    nothingHere_->setObjectName("nothingHere");
    nothingHere_->setAccessibleName("Nothing here");
    // Left without a title here; follow sets it from the search text each time this page is shown.
    noResults_ = new EmptyStateView("magnifyingglass", {}, "Check the spelling or try a new search.", pages_);
    noResults_->setObjectName("noResults");

    list_ = new DragBesidePointer<UniformRowListView>(pages_);
    list_->setObjectName("itemList");
    list_->setAccessibleName("Items");
    list_->setModel(model_);
    auto* rows = new VaultItemRowDelegate(list_);
    // Each row learns its group name and whether its name is shared; an index with no row gets an
    // empty Place.
    rows->setPlaceOf([this](const QModelIndex& index) -> VaultItemRowDelegate::Place {
        const auto row = model_->rowAt(index);
        if (!row) return {};
        return {displayName(window_.groupName(row->groupID)), window_.listing().sharesName(*row)};
    });
    list_->setItemDelegate(rows);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setSpacing(1);

    // The order does not matter: pages are chosen by widget, not by index.
    for (auto* page : std::initializer_list<QWidget*>{codesPage_, noItems_, nothingHere_, noResults_, list_})
        pages_->addWidget(page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 8, 0);
    layout->setSpacing(8);
    layout->addWidget(title_);
    layout->addWidget(pages_, 1);

    // The user's choice of row; the current row moving while the rows change is not one.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        // The model's own rebuilding moves the current row; such moves are ignored so the window's
        // selection stays put.
        if (model_->changing()) return;
        if (auto row = model_->rowAt(index)) window_.setSelectedItemID(row->id);
    });
    // A click selects its row also when the row is current already (the selection was cleared
    // under it), which moves no current row.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (auto row = model_->rowAt(index)) window_.setSelectedItemID(row->id);
    });
    connect(list_, &QListView::customContextMenuRequested, this, &ItemListColumn::contextMenu);
    list_->installEventFilter(this);
    // Binds the delete key on the list to the window's selected item.
    VaultMenus::deleteSelectedItemKey(window_, list_);
    // After the model refreshes its rows, the selected item's row is found and highlighted again.
    connect(model_, &ItemListModel::rowsUpdated, this, &ItemListColumn::showSelection);
    connect(&window_, &VaultWindowModel::selectedItemIDChanged, this, &ItemListColumn::showSelection);
    connect(&window_, &VaultWindowModel::listsChanged, this, &ItemListColumn::follow);
    connect(&window_, &VaultWindowModel::listsChanged, this, &ItemListColumn::rebuildCodes);
    connect(&window_, &VaultWindowModel::sidebarChanged, this, &ItemListColumn::follow);
    connect(&window_, &VaultWindowModel::searchChanged, this, &ItemListColumn::follow);
    rebuildCodes();
    follow();
}

void ItemListColumn::follow() {
    // The title mapper turns a tier id into the tier's title for tier views.
    title_->setText(displayName(window_.contentTitle([](const QString& id) { return TierStyle::of(id).title; })));
    title_->setAccessibleName(title_->text());
    // Whether rows exist helps the window tell "no results" and "nothing here" apart from the
    // list.
    switch (window_.content(model_->rowCount() > 0)) {
    case VaultWindowModel::Content::codes:
        pages_->setCurrentWidget(codesPage_);
        break;
    case VaultWindowModel::Content::noItems:
        pages_->setCurrentWidget(noItems_);
        break;
    case VaultWindowModel::Content::nothingHere:
        pages_->setCurrentWidget(nothingHere_);
        break;
    case VaultWindowModel::Content::noResults: {
        // The search as typed, blanks and all.
        const QString title = QStringLiteral("No Results for \u201C%1\u201D").arg(QString::fromStdString(window_.search()));
        noResults_->setTexts(title, "Check the spelling or try a new search.");
        noResults_->setAccessibleName(title);
        pages_->setCurrentWidget(noResults_);
        break;
    }
    case VaultWindowModel::Content::list:
        pages_->setCurrentWidget(list_);
        break;
    }
}

// The codes list takes each new set of codes, or is made afresh; its selection is the window's. A
// write that leaves the codes be costs nothing here: a large vault has thousands.
void ItemListColumn::rebuildCodes() {
    const auto changes = window_.listing().codesChanges();
    // The first call always builds, because codes_ starts null; later calls return when the
    // listing's change count is the one already shown.
    if (codes_ && changes == codesShown_) return;
    codesShown_ = changes;
    // The flag is set for the whole function and restored on every return, including the early one
    // below.
    const QScopedValueRollback updating(updatingCodes_, true);
    // When the factory can update the existing view in place, no rebuild is needed; otherwise it
    // is deleted and made again.
    if (codes_ && screens_.updateCodes(codes_, window_.listing().sharedCodes(), window_.selectedItemID())) return;
    delete codes_;
    // The user's choice of code; the list's answer to the window's own update is not one (an item
    // without a code selected elsewhere would clear the selection and close its detail).
    codes_ =
        screens_.codesList(window_.listing().sharedCodes(), window_.selectedItemID(), [this](std::optional<Uuid> id) {
            if (!updatingCodes_) window_.setSelectedItemID(id);
        });
    // The new view is parented to, and laid out inside, the codes page.
    codes_->setParent(codesPage_);
    codesPage_->layout()->addWidget(codes_);
}

void ItemListColumn::showSelection() {
    const auto& id = window_.selectedItemID();
    // The codes view follows the selection only while the sidebar shows codes.
    if (codes_ && window_.sidebar() && window_.sidebar()->kind == SidebarSelection::Kind::codes) {
        const QScopedValueRollback updating(updatingCodes_, true);
        screens_.updateCodes(codes_, window_.listing().sharedCodes(), id);
    }
    // The selected item is the current, highlighted row whenever it is in the list.
    const auto at = id ? model_->indexOf(*id) : QModelIndex();
    auto* selection = list_->selectionModel();
    // Nothing to do when the row is already current and selected, or when the item is not listed
    // and nothing is current.
    if (at == list_->currentIndex() && (!at.isValid() || selection->isSelected(at))) return;
    // Blocking the selection model keeps this change from firing currentChanged back into the
    // window, but it also stops the view's own repaint, hence the update below.
    QSignalBlocker quiet(selection);
    if (at.isValid())
        list_->setCurrentIndex(at);  // single selection: the row is selected too
    else
        list_->clearSelection();
    list_->viewport()->update();
}

// The keyboard coming back sees the row it acts on, however far rows that agents added above it
// have pushed it, so a screen reader reads the row and not just the list.
bool ItemListColumn::eventFilter(QObject* watched, QEvent* event) {
    // Only keyboard and programmatic focus scrolls; a mouse click already lands on a visible row.
    if (watched == list_ && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason && list_->currentIndex().isValid())
        list_->scrollTo(list_->currentIndex());
    return QWidget::eventFilter(watched, event);
}

void ItemListColumn::focusRows() {
    if (pages_->currentWidget() == codesPage_ && codes_) {
        codes_->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (pages_->currentWidget() != list_) return;
    list_->setFocus(Qt::OtherFocusReason);
    // With nothing current, the first row becomes current so the keys have a row to act on.
    if (!list_->currentIndex().isValid() && model_->rowCount() > 0) list_->setCurrentIndex(model_->index(0, 0));
    list_->scrollTo(list_->currentIndex());
}

QWidget* ItemListColumn::keyboardHome() const {
    auto* shown = pages_->currentWidget();
    if (shown == list_) return list_;
    // On the codes page the codes view is returned, which is null until rebuildCodes has made it.
    if (shown == codesPage_) return codes_;
    if (shown == noItems_) return addFirstItem_;
    return nullptr;
}

void ItemListColumn::focusItem(const Uuid& id) {
    // An item hidden by the sidebar filter or the search is revealed by switching to all items and
    // clearing the search before it is selected.
    if (!model_->indexOf(id).isValid()) {
        window_.setSidebar(SidebarSelection::all());
        window_.setSearch({});
    }
    window_.setSelectedItemID(id);
    focusRows();
}

void ItemListColumn::contextMenu(const QPoint& at) {
    // A click outside every row gives an invalid index, no row, and no menu.
    const auto row = model_->rowAt(list_->indexAt(at));
    if (!row) return;
    auto* menu = VaultMenus::item(window_, *row, this);
    VaultMenus::open(menu, list_->viewport()->mapToGlobal(at));
}

}  // namespace vael
