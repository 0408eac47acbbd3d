#pragma once

#include <memory>

#include <QAbstractItemView>
#include <QBuffer>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMovie>
#include <QProxyStyle>

#include "app/PictureRows.h"
#include "imaging/Decoders.h"
#include "imaging/PreparedPicture.h"

// Which typed characters an edit box accepts.
enum class InputMode { Free, Integer, Decimal };

// True when a character typed into a box of this mode is inserted. Control characters always
// pass; only typing is filtered, never pasted or programmatically set text.
bool AcceptsTypedChar(InputMode mode, char32_t c);

// A one-line edit box that drops typed characters its InputMode does not accept.
class FilteredLineEdit : public QLineEdit {
    Q_OBJECT
public:
    FilteredLineEdit(InputMode mode, QWidget* parent);
    InputMode mode() const { return mode_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

private:
    InputMode mode_;
};

// The style of the narrow comparison combo boxes: the drop-down arrow takes at most
// kArrowWidth pixels and leaves the rest to the text, so that "=", ">" and "<" show whole.
class NarrowArrowComboStyle : public QProxyStyle {
public:
    static constexpr int kArrowWidth = 12;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
};

// The picture list: a two-column report view over PictureRows, with a grid and a header of
// column names. Every row has the same height, so where a row lies is computed, never looked up,
// and the view costs nothing per row. It scrolls a whole row at a time. It tells of every left
// click, on a row or on the empty area (which clears the selection), after the selection has
// followed the click. While input is blocked, mouse and keyboard input cannot change its
// selection.
class PictureListView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit PictureListView(QWidget* parent);
    void setInputBlocked(bool blocked) { blocked_ = blocked; }

    PictureRows* rows() const { return rows_; }
    QHeaderView* horizontalHeader() const { return header_; }
    int rowCount() const;
    int columnCount() const;
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);
    int rowHeight() const;
    bool showGrid() const { return true; }
    bool isSortingEnabled() const { return false; }
    // Where a row's first cell is drawn, in the viewport; empty for a row that does not exist.
    QRect visualRowRect(int row) const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    void leftClicked();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // Sets the vertical scroll range from the row count.
    void updateRowRange();
    // The rows wholly visible at once (at least one).
    int rowsPerPage() const;
    int rowAtY(int y) const;
    int columnX(int column) const;

    PictureRows* rows_;
    QHeaderView* header_;
    int rowHeight_;
    bool blocked_ = false;
    bool pressedLeft_ = false;
    bool placingHeader_ = false;
};

// The preview box: shows one picture decoded from a file's bytes, centred and never enlarged;
// animated GIFs play.
class PreviewBox : public QFrame {
    Q_OBJECT
public:
    explicit PreviewBox(QWidget* parent);
    // Replaces the picture; bytes that give no picture leave the box empty.
    void setPicture(const QByteArray& bytes);
    // Replaces the picture by one already decoded for the preview (see PreparePreview).
    void setPreview(const PreviewPicture& preview);
    bool hasPicture() const;
    bool isAnimated() const { return movie_ != nullptr; }
    // The rectangle the picture is drawn in, relative to the drawing area.
    QRect pictureRect() const { return rect_; }
    // The full size of the picture shown (before any shrinking).
    QSize pictureSize() const { return size_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void clear();

    QImage image_;
    QByteArray movieBytes_;
    std::unique_ptr<QBuffer> movieBuffer_;
    std::unique_ptr<QMovie> movie_;
    QSize size_;
    QRect rect_;
};
