#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "files/FileSystem.h"
#include "text/Text.h"

// The rows of the picture list: for each, the file name and its size text (GB18030 bytes, kept
// end to end in one block) and the stamp of the file as it was listed. A row costs a few dozen
// bytes besides its texts, so a folder of a million pictures fits easily.
//
// Rows are appended at the end and leave one at a time where the walks over the list stand. The
// store keeps a gap at the last place a row left, so that removing the rows of a walk one after
// another moves no other row.
class PictureRows : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PictureRows(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int count() const { return static_cast<int>(rows_.size() - gapLength_); }
    // Appends a row with the name and an empty size text; its index, or -1 when the list is full.
    int append(const Text& name);
    // The text of a cell; the empty text for a cell that does not exist.
    Text text(int row, int column) const;
    void setText(int row, int column, const Text& text);
    std::optional<fsys::FileStamp> stamp(int row) const;
    void setStamp(int row, const fsys::FileStamp& stamp);
    void remove(int row);
    void clear();

private:
    struct Row {
        std::uint64_t at[2] = {0, 0};
        std::uint32_t length[2] = {0, 0};
        bool hasStamp = false;
        fsys::FileStamp stamp;
    };

    bool exists(int row, int column) const {
        return row >= 0 && row < count() && column >= 0 && column < 2;
    }
    const Row& at(int row) const;
    Row& at(int row);
    std::string_view bytesOf(const Row& row, int column) const;
    void moveGapTo(std::size_t position);
    void compactIfWasteful();

    std::vector<Row> rows_;
    std::size_t gapAt_ = 0;         // where the gap starts, as a row index
    std::size_t gapLength_ = 0;     // rows in the gap
    std::string bytes_;             // every cell's text, end to end
    std::uint64_t unusedBytes_ = 0; // bytes of texts since replaced or removed
};
