/*
 * Stores the picture list's rows for a Qt table view, with two columns: the name and the size
 * text. Every cell's bytes are appended to one shared block, and each row keeps an offset and a
 * length for each of its cells. Row slots live in a vector that holds a gap of dead slots, and
 * at() maps a visible index past that gap. Texts that are replaced or removed stay in the block as
 * unused bytes until compactIfWasteful rebuilds the block and the rows together. Each change is
 * wrapped in the model's insert, remove, reset or dataChanged calls, so attached views stay in
 * step.
 */
#include "app/PictureRows.h"

#include <algorithm>
#include <limits>

namespace {

// Texts replaced or removed are dropped from the block once they take more than half of it.
constexpr std::uint64_t kCompactFromBytes = std::uint64_t(1) << 20;

// Section 0 gives the name heading and any other section gives the size heading; headerData only
// passes 0 or 1.
const QString& HeaderText(int section) {
    static const QString name = QString::fromUtf8("文件名");
    static const QString size = QString::fromUtf8("大小(KB)");
    return section == 0 ? name : size;
}

} // namespace

PictureRows::PictureRows(QObject* parent) : QAbstractTableModel(parent) {}

int PictureRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int PictureRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant PictureRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !exists(index.row(), index.column()))
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return TextToQString(text(index.row(), index.column()));
    case Qt::AccessibleTextRole: {
        // A screen reader reads the whole row from either cell: "<name>，<size text> KB", or the
        // name alone while the size is not yet written.
        const QString name = TextToQString(text(index.row(), 0));
        const Text size = text(index.row(), 1);
        if (size.isEmpty())
            return name;
        return name + QChar(0xFF0C) + TextToQString(size) + QStringLiteral(" KB");
    }
    default:
        return QVariant();
    }
}

QVariant PictureRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section > 1)
        return QVariant();
    if (role == Qt::DisplayRole)
        return HeaderText(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return QVariant();
}

Qt::ItemFlags PictureRows::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

const PictureRows::Row& PictureRows::at(int row) const {
    const std::size_t r = static_cast<std::size_t>(row);
    // Callers check exists() first. Example: with gapAt_ 3 and gapLength_ 2, row 2 is slot 2 and
    // row 3 is slot 5.
    return rows_[r < gapAt_ ? r : r + gapLength_];
}

PictureRows::Row& PictureRows::at(int row) {
    const std::size_t r = static_cast<std::size_t>(row);
    return rows_[r < gapAt_ ? r : r + gapLength_];
}

// The offsets point into bytes_, so they stay valid only until compactIfWasteful rebuilds the
// block.
std::string_view PictureRows::bytesOf(const Row& row, int column) const {
    return std::string_view(bytes_).substr(row.at[column], row.length[column]);
}

int PictureRows::append(const Text& name) {
    // Returns -1 if the count would pass int's range or the name's length does not fit the 32-bit
    // length field.
    if (count() == std::numeric_limits<int>::max() ||
        name.bytes().size() > std::numeric_limits<std::uint32_t>::max())
        return -1;
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    Row added;
    added.at[0] = bytes_.size();
    added.length[0] = static_cast<std::uint32_t>(name.bytes().size());
    // The size cell starts empty: its length stays 0 and its offset is just past the name.
    added.at[1] = bytes_.size() + name.bytes().size();
    bytes_ += name.bytes();
    // Rows after the gap sit behind it, so the new last row goes at the very end.
    rows_.push_back(added);
    endInsertRows();
    return row;
}

Text PictureRows::text(int row, int column) const {
    if (!exists(row, column))
        return Text();
    return Text::FromBytes(bytesOf(at(row), column));
}

void PictureRows::setText(int row, int column, const Text& text) {
    if (!exists(row, column) || text.bytes().size() > std::numeric_limits<std::uint32_t>::max())
        return;
    Row& r = at(row);
    // The old text stays in the block and is only counted as unused; the new text is appended
    // after everything else.
    unusedBytes_ += r.length[column];
    r.at[column] = bytes_.size();
    r.length[column] = static_cast<std::uint32_t>(text.bytes().size());
    bytes_ += text.bytes();
    // The other cell's accessible text names this one too.
    emit dataChanged(index(row, 0), index(row, 1), {Qt::DisplayRole, Qt::AccessibleTextRole});
    compactIfWasteful();
}

std::optional<fsys::FileStamp> PictureRows::stamp(int row) const {
    if (!exists(row, 0) || !at(row).hasStamp)
        return std::nullopt;
    return at(row).stamp;
}

void PictureRows::setStamp(int row, const fsys::FileStamp& stamp) {
    if (!exists(row, 0))
        return;
    at(row).stamp = stamp;
    at(row).hasStamp = true;
}

void PictureRows::moveGapTo(std::size_t position) {
    if (gapLength_ == 0 || position == gapAt_) {
        gapAt_ = position;
        return;
    }
    if (position < gapAt_) {
        // The rows between the new place and the gap move behind it.
        std::move_backward(rows_.begin() + static_cast<std::ptrdiff_t>(position),
                           rows_.begin() + static_cast<std::ptrdiff_t>(gapAt_),
                           rows_.begin() + static_cast<std::ptrdiff_t>(gapAt_ + gapLength_));
    } else {
        // Rows that sat after the gap, up to the new position, slide down into the old gap's
        // start.
        std::move(rows_.begin() + static_cast<std::ptrdiff_t>(gapAt_ + gapLength_),
                  rows_.begin() + static_cast<std::ptrdiff_t>(position + gapLength_),
                  rows_.begin() + static_cast<std::ptrdiff_t>(gapAt_));
    }
    gapAt_ = position;
}

void PictureRows::remove(int row) {
    if (!exists(row, 0))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    moveGapTo(static_cast<std::size_t>(row));
    // With the gap moved to the row, the row's own slot is the first one after the gap; widening
    // the gap by one then swallows it.
    const Row& gone = rows_[gapAt_ + gapLength_];
    unusedBytes_ += std::uint64_t(gone.length[0]) + gone.length[1];
    ++gapLength_;
    // When the last row leaves, everything is reset, so an empty list keeps no dead slots or stale
    // bytes.
    if (count() == 0) {
        rows_.clear();
        bytes_.clear();
        gapAt_ = gapLength_ = 0;
        unusedBytes_ = 0;
    }
    endRemoveRows();
    compactIfWasteful();
}

void PictureRows::clear() {
    beginResetModel();
    // Swapped out, so that a large list gives its memory back.
    std::vector<Row>().swap(rows_);
    std::string().swap(bytes_);
    gapAt_ = gapLength_ = 0;
    unusedBytes_ = 0;
    endResetModel();
}

void PictureRows::compactIfWasteful() {
    // Compaction needs a block of at least 1 MiB that is more than half unused. A 4 MiB block with
    // 2 MiB unused is kept, since 2 * 2 is not more than 4.
    if (bytes_.size() < kCompactFromBytes || unusedBytes_ * 2 <= bytes_.size())
        return;
    // Rows keep their indexes: only where their texts lie changes, so no view needs telling.
    std::string kept;
    kept.reserve(bytes_.size() - unusedBytes_);
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(count()));
    // Rows are copied in visible order through at(), so the gap vanishes and every kept text gets
    // a new offset.
    for (int i = 0; i < count(); ++i) {
        Row r = at(i);
        for (int column = 0; column < 2; ++column) {
            const std::string_view cell = bytesOf(r, column);
            r.at[column] = kept.size();
            kept += cell;
        }
        rows.push_back(r);
    }
    bytes_.swap(kept);
    rows_.swap(rows);
    gapAt_ = gapLength_ = 0;
    unusedBytes_ = 0;
}
