/*
 * Joins a Qt table view to a data set through DataSetModel and its GridEditing object. Keys are
 * translated into toolkit-neutral terms, stepFor() turns them into a step, and carryOut() performs
 * it or leaves the key to the table view. Changes of the current cell travel from the view to the
 * data set in currentChanged(), which must avoid echoing its own corrections. Calls that may fail
 * go through TApplication::run, so an exception ends in the error box. The grid also filters its
 * top-level window to catch its closing.
 */
#include "platform/widgets/qt/TDBGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>

#include "platform/data/TADOQuery.h"
#include "platform/data/TDataSource.h"
#include "platform/widgets/common/GridEditing.h"
#include "platform/widgets/common/Looks.h"
#include "platform/widgets/qt/DataSetModel.h"
#include "platform/widgets/qt/Dialogs.h"
#include "platform/widgets/qt/TApplication.h"

namespace kimset::widgets::qt {

namespace {
// Pixels added to the font height for a row: a font 16 high gives rows of 21. The constructor and
// changeEvent() must both apply it.
constexpr int kRowPadding = 5;

// Both Tab keys map to one value, since the direction travels in the Shift modifier. Keys without
// an entry become Other, and stepFor() still gets to see them.
GridEditing::Key gridKey(int key) {
    using Key = GridEditing::Key;
    switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return Key::Tab;
        case Qt::Key_Insert:
            return Key::Insert;
        case Qt::Key_Delete:
            return Key::Delete;
        case Qt::Key_Escape:
            return Key::Escape;
        case Qt::Key_Up:
            return Key::Up;
        case Qt::Key_Down:
            return Key::Down;
        case Qt::Key_Left:
            return Key::Left;
        case Qt::Key_Right:
            return Key::Right;
        case Qt::Key_Home:
            return Key::Home;
        case Qt::Key_End:
            return Key::End;
        default:
            return Key::Other;
    }
}

// The order is Shift, Control, Alt. moveByTab() builds the same triple by hand, so the two must
// agree.
GridEditing::Modifiers gridModifiers(Qt::KeyboardModifiers modifiers) {
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
            modifiers.testFlag(Qt::AltModifier)};
}

QString hotTitleStyle() {
    const looks::Rgb c = looks::kGridHotTitle;
    return QStringLiteral("QHeaderView::section:hover { background-color: %1; }")
        .arg(QColor(c.red, c.green, c.blue).name());
}

}  // namespace

// The model is a child of the grid and goes with it.
TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), m_model(new DataSetModel(this)) {
    setModel(m_model);
    setTabKeyNavigation(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + kRowPadding);
    verticalHeader()->setFixedWidth(looks::kGridIndicatorWidth);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStyleSheet(hotTitleStyle());
    // Closing the data set drops what the editor holds; the focus stays in the grid.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &TDBGrid::discardEditor);
    // Connected after setModel(), so the view has handled the reset itself before this runs. The
    // columns are fitted to their contents first, because gridColumnWidth() starts from that
    // width.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        resizeColumnsToContents();
        for (int c = 0; c < m_model->columnCount(); ++c)
            setColumnWidth(
                c, looks::gridColumnWidth(columnWidth(c), fontMetrics().averageCharWidth()));
        if (m_model->rowCount() > 0) selectCell(0, 0);
    });
    watchWindow();
    showCurrentCell();
}

// An unfocused grid gets Base and Text as its highlight colours, which makes the current cell
// blend in. The real colours come from the application's palette, because the grid's own one has
// been overwritten by then. Both colour groups are set, so the look depends on holdsFocus() and
// not on whether the window is active.
void TDBGrid::showCurrentCell() {
    // Without the focus the current cell is drawn like any other.
    const bool focused = holdsFocus();
    const QPalette standard = QApplication::palette(this);
    QPalette colours = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Highlight,
                         focused ? standard.color(group, QPalette::Highlight)
                                 : colours.color(group, QPalette::Base));
        colours.setColor(group, QPalette::HighlightedText,
                         focused ? standard.color(group, QPalette::HighlightedText)
                                 : colours.color(group, QPalette::Text));
    }
    setPalette(colours);
}

bool TDBGrid::holdsFocus() const {
    // The window's focusWidget() remembers its focus child while the window is inactive, unlike
    // QApplication::focusWidget().
    const QWidget* focus = window()->focusWidget();
    return focus == this || (focus && isAncestorOf(focus));
}

// Runs at construction and after each change of parent, since the top-level window may then be
// another one. The old window loses the filter before the new one gets it. A grid without a parent
// is its own window and installs none.
void TDBGrid::watchWindow() {
    if (m_window == window()) return;
    if (m_window) m_window->removeEventFilter(this);
    m_window = window();
    if (m_window != this) m_window->installEventFilter(this);
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
    // Closing the window writes nothing: a pending change is dropped.
    if (watched == m_window && event->type() == QEvent::Close) {
        // The editor goes first, as an open one could still hand its text to the model after the
        // discard.
        discardEditor();
        m_model->editing().discard();
    }
    return QTableView::eventFilter(watched, event);
}

// The focus may sit on a widget nested in the editor, so the search climbs to the viewport's
// direct child. If the focus is elsewhere, no editor is found and only the model's flag is
// cleared.
void TDBGrid::discardEditor() {
    if (state() != QAbstractItemView::EditingState) return;
    // The editor is the grid's one child inside the view that can hold the focus.
    QWidget* editor = window()->focusWidget();
    while (editor && editor->parentWidget() != viewport()) editor = editor->parentWidget();
    m_model->setCellEditorOpen(false);
    if (editor) QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // The base method can return true without opening an editor, for example when the delegate
    // handles the event itself. Comparing the state before and after reports just a newly opened
    // one.
    const bool wasEditing = state() == QAbstractItemView::EditingState;
    const bool opened = QTableView::edit(index, trigger, event);
    if (opened && !wasEditing && state() == QAbstractItemView::EditingState)
        m_model->setCellEditorOpen(true);
    return opened;
}

// Hints such as EditNextItem are replaced after a refusal. RevertModelCache passes through, so
// Escape still restores the old value.
void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // A refused value stays in its cell: no moving on to the next one.
    if (m_model->lastEditRefused() && hint != QAbstractItemDelegate::RevertModelCache)
        hint = QAbstractItemDelegate::NoHint;
    m_model->setCellEditorOpen(false);
    QTableView::closeEditor(editor, hint);
}

void TDBGrid::setDataSource(data::TDataSource* source) { m_model->setDataSource(source); }

data::TDataSource* TDBGrid::dataSource() const { return m_model->dataSource(); }

void TDBGrid::setTitleFont(const QFont& font) { horizontalHeader()->setFont(font); }

void TDBGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::ParentChange) watchWindow();
    // Rows as tall as the text plus a small margin, as in a classic data grid.
    if (event->type() == QEvent::FontChange)
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + kRowPadding);
}

// An index outside the model is ignored. A valid one leads on to currentChanged() if the current
// cell changes.
void TDBGrid::selectCell(int row, int column) {
    const QModelIndex index = m_model->index(row, column);
    if (index.isValid()) setCurrentIndex(index);
}

// With no open data set the key counts as handled and does nothing. False is returned only for a
// Toolkit step.
bool TDBGrid::carryOut(const GridEditing::Step& step) {
    if (!m_model->openDataSet()) return true;
    if (step.action == GridEditing::Step::Action::Toolkit) return false;
    // The callbacks are the view's part of a step: making a cell current, asking before a
    // deletion, and running work with failures shown in the error box.
    m_model->editing().carryOut(step, {[this](int row, int column) { selectCell(row, column); },
                                       [this] {
                                           return Dialogs::instance().confirm(
                                               this, QString::fromUtf8(GridEditing::kDeleteTitle),
                                               QString::fromUtf8(GridEditing::kDeleteQuestion));
                                       },
                                       TApplication::run});
    return true;
}

void TDBGrid::moveByTab(bool forward) {
    carryOut(m_model->editing().stepFor(GridEditing::Key::Tab, {!forward, false, false},
                                        currentIndex().column()));
}

// Caught here because QWidget::event() would turn Tab into a change of focus before
// keyPressEvent() saw it. Backtab, or Tab with Shift, goes backwards.
bool TDBGrid::event(QEvent* event) {
    // Tab and Shift+Tab never leave the grid.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            moveByTab(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QTableView::event(event);
}

bool TDBGrid::focusNextPrevChild(bool next) {
    // Reached when the in-place editor passes Tab on: move within the grid.
    if (state() == QAbstractItemView::EditingState) return QTableView::focusNextPrevChild(next);
    moveByTab(next);
    return true;
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    if (!m_model->openDataSet()) {
        // Accepting the event keeps it from passing on to the parent widget.
        event->accept();  // nothing to do while no list is shown
        return;
    }
    const GridEditing::Step step = m_model->editing().stepFor(
        gridKey(event->key()), gridModifiers(event->modifiers()), currentIndex().column());
    if (!carryOut(step)) QTableView::keyPressEvent(event);
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    data::TADOQuery* q = m_model->openDataSet();
    // The row comparison also ends the recursion: selectCell() below calls back into this method,
    // but with the row the data set already has.
    if (!q || m_model->changing() || !current.isValid() || current.row() == q->current()) return;
    // Stays false when moveTo() throws, because run() catches the exception and returns normally.
    // The view then goes back to the data set's row, in the column it came from.
    bool moved = false;
    TApplication::run([&] {
        // Leaving an untouched new row removed it: the target moved up by one.
        if (m_model->editing().moveTo(current.row()) != current.row())
            selectCell(q->current(), current.column());
        moved = true;
    });
    // A refused change keeps its row current.
    if (!moved) selectCell(q->current(), previous.isValid() ? previous.column() : current.column());
}

void TDBGrid::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    showCurrentCell();
}

// The highlight is refreshed before the early returns, so it follows every loss of focus. When
// just the window is deactivated, holdsFocus() stays true and the cell stays highlighted.
void TDBGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    showCurrentCell();
    // Another window (a box, a menu) taking the focus leaves the grid's row alone.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    QWidget* now = QApplication::focusWidget();
    if (now && isAncestorOf(now)) return;  // the in-place editor
    data::TADOQuery* q = m_model->openDataSet();
    if (!q) return;
    // Reached only when the focus has really left the grid and a data set is open. A failure while
    // leaving is shown in the error box.
    TApplication::run([&] { m_model->editing().leave(); });
}

}  // namespace kimset::widgets::qt
