#pragma once
// Table context: column descriptors (TCINFO), a row index (BTH of row id → row number), the row
// matrix (fixed-width rows with a cell existence bitmap) and the variable-size cell values.
// Columns are laid out in the order given: 8- and 4-byte cells, then 2-byte, then 1-byte cells;
// the existence bit of a column is its position in that order. Rows are kept compact until build().
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "mapistore/pst/ltp/heap.h"
#include "mapistore/pst/ltp/property_context.h"

namespace mapistore::pst {

constexpr PropTag kTagLtpRowId = 0x67F20003;
constexpr PropTag kTagLtpRowVer = 0x67F30003;

class TableContextBuilder {
 public:
  // `columns` in layout order, without the row id and row version columns (always first).
  explicit TableContextBuilder(std::vector<PropTag> columns);

  const std::vector<PropTag>& columns() const { return columns_; }
  int columnIndex(PropTag tag) const;  // -1 when absent
  uint32_t rowSize() const { return rowSize_; }
  size_t rowCount() const { return rowIds_.size(); }

  // Values in stored form, parallel to columns() after the row id and version; nullopt leaves a
  // cell empty. The row version defaults to the row's ordinal.
  void addRow(uint32_t rowId, const std::vector<std::optional<Bytes>>& cells, uint32_t rowVersion = 0);

  // `spill` writes values and the row matrix that do not fit in the heap into subnodes. A row
  // matrix in a subnode fills each of its blocks with as many whole rows as fit.
  HeapBuilder build(const SpillFn& spill, const FileLayout& layout = kUnicodeLayout) const;

 private:
  struct Layout {
    PropTag tag;
    uint16_t offset;
    uint8_t width;
    uint8_t bit;
  };
  std::vector<PropTag> columns_;   // all columns, row id and version first
  std::vector<Layout> layout_;
  uint16_t end4_ = 0, end2_ = 0, end1_ = 0, rowSize_ = 0;

  std::vector<uint32_t> rowIds_;
  Bytes rows_;                      // fixed parts, rowSize_ bytes each
  Bytes varData_;                   // per row: (column u16, length u32, bytes)...
  std::vector<uint64_t> varStart_;  // start of each row's variable data in varData_
};

}  // namespace mapistore::pst
