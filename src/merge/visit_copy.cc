/*
 * Turns a chart visit of the recent data set into a VisitCopy and then into the ordered block list
 * handed to the writer. PrepareVisitCopy keeps the link block, the header, the last text of each
 * text tag and the diagnosis and order blocks, and turns every item block into text appended to
 * the complaint. CopyBlocks lays these out in a fixed order, so item blocks are never written as
 * blocks.
 */
#include "merge/visit_copy.h"

#include <string_view>
#include <utility>
#include <variant>

#include "common/text.h"

namespace hisconv::merge {

std::string ItemText(const store::ItemBlock& item) {
  std::string text = "name=";
  text += common::Trim(item.name());
  text += "^time=";
  text += common::Trim(item.time());
  text += "^area=";
  text += common::Trim(item.area());
  text += "^note=";
  text += common::Trim(item.note());
  text += "^plusminus=";
  // The mark is appended as one raw character and is not trimmed.
  text += static_cast<char>(item.plus_minus());
  text += "^code=";
  text += std::to_string(item.code());
  return text;
}

std::optional<VisitCopy> PrepareVisitCopy(const store::VisitBlock& visit) {
  const store::VisitLinkBlock* link = visit.link();
  const store::VisitHeader* header = visit.header();
  if (!visit.complete() || link == nullptr || header == nullptr) return std::nullopt;
  VisitCopy copy{*link, *header, {}, {}, {}, {}};
  std::vector<std::string> items;
  for (const store::VisitBlockEntry& block : visit.blocks) {
    switch (block.tag) {
      case store::kTagItem:
        items.push_back(ItemText(std::get<store::ItemBlock>(block.payload)));
        break;
      case store::kTagComplaint:
        // A later block with the same tag replaces the earlier text, so the last one read wins.
        copy.complaint = std::get<std::string>(block.payload);
        break;
      case store::kTagText20:
        copy.text20 = std::get<std::string>(block.payload);
        break;
      case store::kTagText60:
        copy.text60 = std::get<std::string>(block.payload);
        break;
      case store::kTagDiagnosis:
      case store::kTagOrder:
        copy.entries.push_back(block);
        break;
      // Blocks with any other tag are not copied.
      default:
        break;
    }
  }
  // After the whole visit: a tag 21 read after an item block must not drop the item's text.
  for (const std::string& item : items) {
    // Example: complaint "cough" with items A and B gives "cough,A,B"; with no complaint it gives
    // "A,B".
    if (!copy.complaint.empty()) copy.complaint += ',';
    copy.complaint += item;
  }
  return copy;
}

std::vector<store::VisitBlockEntry> CopyBlocks(const VisitCopy& copy) {
  std::vector<store::VisitBlockEntry> blocks;
  // Link, header and up to three texts make the 5 fixed slots.
  blocks.reserve(5 + copy.entries.size());
  blocks.push_back({store::kTagLink, 0, copy.link});
  blocks.push_back({store::kTagHeader, 0, copy.header});
  const std::pair<std::uint16_t, const std::string*> texts[] = {
      {store::kTagComplaint, &copy.complaint},
      {store::kTagText20, &copy.text20},
      {store::kTagText60, &copy.text60}};
  for (const auto& [tag, text] : texts) {
    // An empty text gets no block.
    if (!text->empty()) blocks.push_back({tag, 0, *text});
  }
  blocks.insert(blocks.end(), copy.entries.begin(), copy.entries.end());
  return blocks;
}

}  // namespace hisconv::merge
