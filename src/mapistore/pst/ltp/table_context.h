#pragma once
// Table context: column descriptors (TCINFO), a row index (BTH of row id → row number), the row
// matrix (fixed-width rows with a cell existence bitmap) and the variable-size cell values.
// Columns are laid out in the order given: 8- and 4-byte cells, then 2-byte, then 1-byte cells;
// the existence bit of a column is its position in that order.
// TableContextBuilder keeps its rows compact until build(); TableContextStream writes a table of
// any size while its rows come, with a few blocks in memory.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "mapistore/pst/ltp/heap.h"
#include "mapistore/pst/ltp/node_content.h"
#include "mapistore/pst/ltp/property_context.h"
#include "mapistore/pst/ndb/scratch_file.h"

namespace mapistore::pst {

constexpr PropTag kTagLtpRowId = 0x67F20003;
constexpr PropTag kTagLtpRowVer = 0x67F30003;

// The row layout of a table.
class TableColumns {
 public:
  // `columns` in layout order, without the row id and row version columns (always first).
  explicit TableColumns(std::vector<PropTag> columns);

  const std::vector<PropTag>& columns() const { return columns_; }
  int columnIndex(PropTag tag) const;  // -1 when absent
  uint16_t rowSize() const { return rowSize_; }
  size_t infoSize() const { return 22 + 8 * columns_.size(); }

  // Lays out a row in `row` (rowSize() zero bytes): id, version, fixed cells inline; each
  // variable-size cell goes through `variable(column, value)`, which returns the HNID to store
  // (or stores the value elsewhere and returns 0 to fill in later with setCell()).
  using VariableFn = std::function<uint32_t(size_t column, const Bytes& value)>;
  void fillRow(uint8_t* row, uint32_t rowId, uint32_t rowVersion, const std::vector<std::optional<Bytes>>& cells,
               const VariableFn& variable) const;
  void setCell(uint8_t* row, size_t column, uint32_t hnid) const;
  // The TCINFO (infoSize() bytes).
  void writeInfo(uint8_t* t, uint32_t rowIndexHid, uint32_t rowsRef) const;

 private:
  struct Layout {
    PropTag tag;
    uint16_t offset;
    uint8_t width;
    uint8_t bit;
  };
  std::vector<PropTag> columns_;  // all columns, row id and version first
  std::vector<Layout> layout_;
  uint16_t end4_ = 0, end2_ = 0, end1_ = 0, rowSize_ = 0;
};

class TableContextBuilder {
 public:
  // `columns` in layout order, without the row id and row version columns (always first).
  explicit TableContextBuilder(std::vector<PropTag> columns) : columns_(std::move(columns)) {}

  const std::vector<PropTag>& columns() const { return columns_.columns(); }
  int columnIndex(PropTag tag) const { return columns_.columnIndex(tag); }
  uint32_t rowSize() const { return columns_.rowSize(); }
  size_t rowCount() const { return rowIds_.size(); }

  // Values in stored form, parallel to columns() after the row id and version; nullopt leaves a
  // cell empty. The row version defaults to the row's ordinal.
  void addRow(uint32_t rowId, const std::vector<std::optional<Bytes>>& cells, uint32_t rowVersion = 0);

  // `spill` writes values and the row matrix that do not fit in the heap into subnodes. A row
  // matrix in a subnode fills each of its blocks with as many whole rows as fit.
  HeapBuilder build(const SpillFn& spill, const FileLayout& layout = kUnicodeLayout) const;

 private:
  TableColumns columns_;
  std::vector<uint32_t> rowIds_;
  Bytes rows_;                      // fixed parts, rowSize() bytes each
  Bytes varData_;                   // per row: (column u16, length u32, bytes)...
  std::vector<uint64_t> varStart_;  // start of each row's variable data in varData_
};

// A table context written as its rows come: cell values go to the heap (or subnodes) at once,
// heap blocks and the blocks of a row matrix in a subnode are written when full, and the row
// index is built from row ids that must ascend. What stays in memory is bounded: the first heap
// block, the open one, a bitmap block, one row matrix block, one array of the row index, and
// per heap block its id.
class TableContextStream {
 public:
  TableContextStream(std::vector<PropTag> columns, BlockWriter& blocks, NidCounters* counters = nullptr);

  size_t rowCount() const { return rows_; }
  // As TableContextBuilder::addRow; `rowId` must be greater than every row id before it.
  void addRow(uint32_t rowId, const std::vector<std::optional<Bytes>>& cells);

  struct Written {
    DataTree data;       // the heap; its root has no reference yet
    uint64_t bidSub = 0; // the subnode tree, 0 when none
  };
  Written finish();

  // A table between two of its rows can leave the blocks it holds in `file` at `offset` and free
  // them (a few KB; they come back by themselves with the next row or finish()). `offset` leaves
  // room for parkedBytes() bytes.
  void park(ScratchFile& file, uint64_t offset);
  bool parked() const { return parkedFile_ != nullptr; }
  static size_t parkedBytes(const FileLayout& layout);

 private:
  void unpark();
  void appendIndexRecord(uint32_t rowId, uint32_t rowNumber);
  void flushIndexArray();

  TableColumns columns_;
  BlockWriter& blocks_;
  NodeContent content_;
  HeapStreamWriter heap_;
  uint32_t indexHeader_ = 0;
  uint32_t info_ = 0;
  size_t rows_ = 0;
  uint32_t lastRowId_ = 0;
  Bytes row_;
  // Rows stay in smallRows_ while they fit one heap allocation, then stream into a subnode.
  Bytes smallRows_;
  std::optional<DataTreeWriter> matrix_;
  size_t rowsInMatrixBlock_ = 0;
  // Row index: the leaf array being filled and (first key, HID) of the arrays written.
  Bytes indexArray_;
  std::vector<std::pair<uint32_t, uint32_t>> indexArrays_;
  bool finished_ = false;
  ScratchFile* parkedFile_ = nullptr;
  uint64_t parkedAt_ = 0;
  size_t parkedSize_ = 0;
};

}  // namespace mapistore::pst
