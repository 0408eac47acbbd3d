/*
 * Gives the picture list view a table interface for assistive tools, and gives its cells
 * interfaces of their own. The factory answers only for PictureListView widgets. The table it
 * makes maps a flat child index to a row and column, builds a cell on first request, registers it
 * with QAccessible and keeps only its Id in a hash. A cell reads its name and value from the
 * model's roles through a persistent index, so it follows its row and turns invalid once the row
 * or the view is gone. A model change, or the table's destruction, deletes every registered cell.
 */
#include "app/ListAccessible.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>

#include "app/Widgets.h"

namespace {

// One cell of the picture list, read as its row: "<name>，<size text> KB".
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The QPointer empties when the view is deleted and the persistent index follows row moves, so
    // isValid can tell a dead cell from a live one.
    CellAccessible(PictureListView* view, const QModelIndex& index) : view_(view), index_(index) {}

    bool isValid() const override { return view_ && index_.isValid(); }
    // No QObject of its own: Qt finds the cell through the Id it was registered under.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return QString();
        // The name is the row's accessible text and the value its displayed text; other kinds of
        // text are empty.
        if (t == QAccessible::Name)
            return index_.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Value)
            return index_.data(Qt::DisplayRole).toString();
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return QRect();
        // visualRect is in viewport coordinates; the rect is moved to screen coordinates.
        const QRect r = view_->visualRect(index_);
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.selectable = true;
        s.focusable = true;
        s.selected = isSelected();
        s.focused = view_->hasFocus() && view_->currentIndex() == index_;
        // A row scrolled out of the viewport is reported invisible rather than left out.
        s.invisible = !view_->viewport()->rect().intersects(view_->visualRect(index_));
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    bool isSelected() const override {
        return isValid() && view_->selectionModel()->isSelected(index_);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return index_.column(); }
    int rowIndex() const override { return index_.row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    // The table is the cell's parent, which ListAccessible::indexOfChild compares with itself to
    // reject cells of another table.
    QAccessibleInterface* table() const override { return parent(); }

private:
    QPointer<PictureListView> view_;
    QPersistentModelIndex index_;
};

// The picture list as a table of cells. Cells are made only when asked for, and forgotten
// whenever rows come or go, so a long list costs nothing until a reader looks at it.
class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListAccessible(PictureListView* view) : QAccessibleWidget(view, QAccessible::Table) {}
    ~ListAccessible() override { forgetCells(); }

    PictureListView* view() const { return static_cast<PictureListView*>(widget()); }

    // Children are numbered row by row: with 2 columns, child 5 is row 2, column 1.
    int childCount() const override { return view()->rowCount() * view()->columnCount(); }
    QAccessibleInterface* child(int index) const override {
        const int columns = view()->columnCount();
        // The zero-column check keeps the division and remainder below from dividing by zero.
        if (index < 0 || index >= childCount() || columns == 0)
            return nullptr;
        return cellAt(index / columns, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || child->role() != QAccessible::Cell)
            return -1;
        const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (!cell || cell->table() != this)
            return -1;
        return cell->rowIndex() * view()->columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Assistive tools give screen coordinates; indexAt wants viewport ones.
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        const QModelIndex index = view()->model()->index(row, column);
        if (!index.isValid())
            return nullptr;
        // Same numbering as child(): row 3, column 1 of 2 columns gives key 7.
        const int key = row * view()->columnCount() + column;
        if (const auto found = cells_.constFind(key); found != cells_.constEnd()) {
            // Rows that came or went unseen (no reader listening) moved the cell's row on.
            QAccessibleInterface* kept = QAccessible::accessibleInterface(*found);
            // A kept cell is reused only if it is still valid and still at the asked row and
            // column; otherwise it is deleted and replaced below.
            const auto* cell = kept ? kept->tableCellInterface() : nullptr;
            if (kept && kept->isValid() && cell && cell->rowIndex() == row &&
                cell->columnIndex() == column)
                return kept;
            QAccessible::deleteAccessibleInterface(*found);
            cells_.erase(found);
        }
        QAccessibleInterface* cell = new CellAccessible(view(), index);
        // QAccessible takes the interface and hands back an Id; only the Id is kept, and
        // forgetCells deletes the cell by it.
        cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    // Counting builds the whole list, making a cell for each selected index not yet cached.
    int selectedCellCount() const override { return int(selectedCells().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& index : view()->selectionModel()->selectedIndexes())
            if (QAccessibleInterface* cell = cellAt(index.row(), index.column()))
                cells << cell;
        return cells;
    }
    QString columnDescription(int column) const override {
        return view()->model()->headerData(column, Qt::Horizontal).toString();
    }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return view()->columnCount(); }
    int rowCount() const override { return view()->rowCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> rows;
        for (const QModelIndex& index : view()->selectionModel()->selectedRows())
            rows << index.row();
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        return view()->selectionModel()->isRowSelected(row, QModelIndex());
    }
    // Assistive tools cannot change the selection through the table: each of these returns false
    // and leaves it as it is.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Any added or removed rows drop every cell; cellAt builds new ones on the next request.
    void modelChange(QAccessibleTableModelChangeEvent*) override { forgetCells(); }

private:
    void forgetCells() const {
        for (const QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    // mutable so that the const lookups can fill and prune the cache; keyed by the flattened
    // index, holding Ids of interfaces owned by QAccessible's registry.
    mutable QHash<int, QAccessible::Id> cells_;
};

QAccessibleInterface* MakeListAccessible(const QString& className, QObject* object) {
    // Every other class, and any object that is not a widget, gets nullptr, so Qt looks elsewhere
    // for its interface.
    if (className == QLatin1String("PictureListView") && object && object->isWidgetType())
        return new ListAccessible(static_cast<PictureListView*>(object));
    return nullptr;
}

} // namespace

void InstallListAccessibility() {
    // The function-local static runs the lambda only on the first call, so the factory is
    // installed once however many lists are made.
    static const bool installed = [] {
        QAccessible::installFactory(MakeListAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}
