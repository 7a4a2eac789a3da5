#ifndef HISCONV_MERGE_VISIT_COPY_H_
#define HISCONV_MERGE_VISIT_COPY_H_

// How a visit of the recent data set is written into the merged chart files: its link block and
// header, its texts, and its diagnoses and order lines in the order they were read. Item blocks
// (tag 16) are not copied as blocks; each becomes an item text at the end of the chief
// complaint.

#include <optional>
#include <string>
#include <vector>

#include "store/chart_file.h"

namespace hisconv::merge {

// "name=" + name + "^time=" + time + "^area=" + area + "^note=" + note + "^plusminus=" + the
// mark character + "^code=" + the code in decimal; the four texts trimmed of blanks. cp950.
std::string ItemText(const store::ItemBlock& item);

// A recent visit, ready to be linked and written.
struct VisitCopy {
  store::VisitLinkBlock link;  // the first tag 1 block
  store::VisitHeader header;   // the first tag 2 block
  // The last text read of tags 21, 20 and 60 (cp950); the item texts of every tag 16 block are
  // appended to the tag 21 text after the whole visit was read, joined by ",".
  std::string complaint;
  std::string text20;
  std::string text60;
  // Tags 17 and 24 (with their order texts) in the order read.
  std::vector<store::VisitBlockEntry> entries;
};

// The copy of a visit read whole. nullopt when it is not complete (a damaged block) or has no
// link block or no header: such a visit is not copied.
std::optional<VisitCopy> PrepareVisitCopy(const store::VisitBlock& visit);

// The blocks written for a copy, in this order: tag 1, tag 2, then tag 21, 20 and 60 each only
// when its text is not empty, then the tags 17 and 24 as read (the end tag is the writer's).
std::vector<store::VisitBlockEntry> CopyBlocks(const VisitCopy& copy);

}  // namespace hisconv::merge

#endif  // HISCONV_MERGE_VISIT_COPY_H_
