#pragma once
// The three file rows of the Programmer page: which image a row loads, what its file text shows, what
// Clear files forgets, and what a drop onto a row comes to. Text is UTF-8.
#include <array>
#include <string>
#include <vector>

class THexFile;

namespace frontend {

// The images in the order of the rows.
enum class ImageSlot { kFlash, kInt, kExt };
inline constexpr int kImageSlots = 3;

// The part of a path after its last separator ('/', and on Windows '\' and a drive's ':').
std::string FileNameOf(const std::string& path);

// What a row's file text shows of the file its image came from ("" for none).
struct FileText {
  std::string text;
  std::string toolTip;  // the whole path, as a long one is cut off at the text's edge
  std::string accessibleName;
  std::string accessibleDescription;
};
FileText FileTextOf(ImageSlot slot, const std::string& file);

// The name a row's failed load is traced under; "" where its failures are not traced.
const char* TraceLabel(ImageSlot slot);

// The status bar's note on a loaded image: what was taken as written. "" after a clean load.
std::string LoadNote(const THexFile& image);

// Clear files: the dialog's answer and its three ticks (by ImageSlot) give the images to forget.
enum class ClearAnswer { kOk, kAll, kCancel };
std::array<bool, kImageSlots> ImagesToClear(ClearAnswer answer, const std::array<bool, kImageSlots>& ticked);

// One address dropped onto a row.
struct DroppedItem {
  bool localFile = false;
  std::string display;  // as the user would write it
  std::string path;     // the local file, in the platform's separators
};

// A drop onto a row loads its one file into that row's image, or is refused and says why.
struct DropDecision {
  std::string refusal;  // "" when the file is to be loaded
  std::string file;
};
DropDecision DecideDrop(const std::vector<DroppedItem>& items, bool busy);

// What a drop that meets a running command is told, also when the command started after the drop.
extern const char* const kBusyDropRefusal;

}  // namespace frontend
