#include "FileRows.h"

#include "HexFileUnit.h"
#include "ImageFormat.h"

namespace frontend {

const char* const kBusyDropRefusal = "A command is running: drop the file again once it has ended.";

std::string FileNameOf(const std::string& path) {
#ifdef _WIN32
  const auto cut = path.find_last_of("/\\:");
#else
  const auto cut = path.find_last_of('/');
#endif
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

FileText FileTextOf(ImageSlot slot, const std::string& file) {
  const char* const rows[] = {"Flash file", "Int. eeprom file", "Ext. eeprom file"};
  FileText shown;
  shown.text = file;
  shown.toolTip = file;
  // A screen reader names the row and its file; the description tells what the keys do.
  shown.accessibleName = std::string(rows[int(slot)]) + ": " + (file.empty() ? "none" : FileNameOf(file));
  shown.accessibleDescription =
      (file.empty() ? std::string() : file + ". ") + "Enter or Space chooses a file; a file dropped here is loaded.";
  return shown;
}

const char* TraceLabel(ImageSlot slot) {
  // The external image's failures are not traced.
  const char* const labels[] = {"LbSelFlash", "LbSelInt", ""};
  return labels[int(slot)];
}

// Records with a wrong checksum load as they stand (people patch bytes of these files by hand), and so
// does a file without its end record, and one without records as a raw binary.
std::string LoadNote(const THexFile& image) {
  std::vector<std::string> faults;
  if (const int bad = image.BadChecksumCount(); bad > 0)
    faults.push_back(std::to_string(bad) + (bad == 1 ? " record" : " records") + " with a wrong checksum");
  if (image.EndRecordMissing()) faults.push_back("no end record");
  // A text file chosen by mistake would be programmed as its characters.
  if (image.Format() == ImageFormat::kBinary && FormatOfName(image.FileName()) != ImageFormat::kBinary)
    faults.push_back("no records (its bytes taken as a raw binary from address 0)");
  if (faults.empty()) return {};
  std::string note = FileNameOf(image.FileName()) + ": ";
  for (size_t i = 0; i < faults.size(); ++i) note += (i ? " and " : "") + faults[i];
  note += ", loaded as written";
  if (image.EndRecordMissing()) note += " (the file may be cut short)";
  return note + ".";
}

std::array<bool, kImageSlots> ImagesToClear(ClearAnswer answer, const std::array<bool, kImageSlots>& ticked) {
  switch (answer) {
    case ClearAnswer::kAll:
      return {true, true, true};
    case ClearAnswer::kOk:
      return ticked;
    case ClearAnswer::kCancel:
      break;
  }
  return {false, false, false};
}

DropDecision DecideDrop(const std::vector<DroppedItem>& items, bool busy) {
  DropDecision decision;
  if (items.size() != 1) {
    decision.refusal = items.empty() ? "Only a file can be dropped here."
                                     : std::to_string(items.size()) +
                                           " files were dropped: drop one file on a row, and it loads into that "
                                           "row's memory.";
  } else if (!items[0].localFile) {
    decision.refusal = "\"" + items[0].display + "\" is not a file on this computer: only such a file can be loaded.";
  } else if (busy) {
    decision.refusal = kBusyDropRefusal;
  }
  if (items.size() == 1) decision.file = items[0].path;
  return decision;
}

}  // namespace frontend
