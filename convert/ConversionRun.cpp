#include "ConversionRun.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "FileQueries.h"
#include "Lookahead.h"
#include "LookaheadDepth.h"
#include "OutputFormats.h"
#include "Paths.h"
#include "TerminationRequest.h"

namespace ulvenar {

namespace {

// Restores the idle window and removes the temporary files on every way out
// of the loop, an exception included.
class BusyGuard {
 public:
  BusyGuard(RunHost& host, DecoderStage& decoder) : host_(host), decoder_(decoder) {
    host_.SetControlsEnabled(false, EditColour::ButtonFace);
  }
  ~BusyGuard() {
    decoder_.DeleteTempFiles();
    try {
      host_.SetControlsEnabled(true, EditColour::Window);
    } catch (...) {
      // A destructor must not throw; the exception being handled, if any, is the one to report.
    }
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  RunHost& host_;
  DecoderStage& decoder_;
};

}  // namespace

int ConversionRun::ChooseSlots(const RunPlan& plan) const {
  if (slots_ > 0) return slots_;
  std::uint64_t largest = 0;
  for (const std::string& source : plan.sources)
    largest =
        std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(std::max<std::int64_t>(QueryFileSize(source), 0)));
  return ChooseLookaheadDepth(MeasureMachineRoom(decoder_.PrivateTempFolder()), largest,
                              static_cast<int>(plan.sources.size()))
      .slotCount;
}

ConversionRun::ConversionRun(RunHost& host, std::string appDir, DecoderSignature signature,
                             std::chrono::milliseconds decoderTimeout)
    : host_(host), decoder_(host, std::move(appDir), signature, decoderTimeout) {}

std::string ConversionRun::BuildOutputPath(const std::string& sourcePath, int formatIndex) const {
  return FOutputDir + ChangeExtension(FileNamePart(sourcePath), OutputExtension(formatIndex));
}

void ConversionRun::ConvertButtonClick() {
  const std::string folder = TrimControlAndSpace(host_.FolderText());
  host_.SetFolderText(folder);
  if (host_.RowCount() == 0) {
    host_.ShowMessage(MessageKind::Information, MessageButtons::Ok, "Please select one or more image files.");
    return;
  }
  if (folder.empty()) {
    host_.ShowMessage(MessageKind::Information, MessageButtons::Ok, "Please input a output folder.");
    return;
  }
  FOutputDir = WithTrailingSlash(folder);
  // The window is read once: the list and the format cannot change while the run works through them.
  RunPlan plan;
  plan.formatIndex = host_.FormatIndex();
  for (int row = 0; row < host_.RowCount(); ++row) plan.sources.push_back(host_.RowPath(row));

  if (FolderExists(folder)) {
    for (const std::string& source : plan.sources) {
      const std::string sample = BuildOutputPath(source, plan.formatIndex);
      if (!FileExists(sample)) continue;
      const MessageAnswer answer = host_.ShowMessage(
          MessageKind::Confirmation, MessageButtons::YesNo,
          "Some output files already exist, such as \"" + sample + "\", do you want to overwrite it?");
      if (answer != MessageAnswer::Yes) return;
      break;
    }
  }
  if (!FolderExists(folder)) {
    const MessageAnswer answer =
        host_.ShowMessage(MessageKind::Confirmation, MessageButtons::YesNo,
                          "The output folder \"" + folder + "\" does not exist, do you want to create it?");
    if (answer != MessageAnswer::Yes) return;
    CreateFolderWithParents(folder);
  }
  if (!FolderExists(folder)) {
    host_.ShowMessage(MessageKind::Information, MessageButtons::Ok, "The output folder does not exist.");
    return;
  }
  // A question answered by the program's end is no answer.
  if (TerminationRequested() || !decoder_.CheckDecoder()) return;

  int converted = 0;
  bool ranThrough = false;
  std::string lastWritten;
  {
    BusyGuard guard(host_, decoder_);
    if (!decoder_.PrepareTempNames()) {
      host_.ShowMessage(MessageKind::Error, MessageButtons::Ok, "Failed to convert.");
      return;
    }
    const int rowCount = static_cast<int>(plan.sources.size());
    std::vector<std::string> outputs;
    for (const std::string& source : plan.sources) outputs.push_back(BuildOutputPath(source, plan.formatIndex));
    // Destroyed before the guard: every decoder ahead is killed and every writer joined first.
    Lookahead ahead(decoder_, host_, plan, outputs, ChooseSlots(plan));
    int row = 0;
    for (; row < rowCount && !TerminationRequested(); ++row) {
      const std::string& source = plan.sources[static_cast<std::size_t>(row)];
      host_.SelectRow(row);
      host_.ProcessPendingMessages();
      host_.ShowProgress("Converting \"" + FileNamePart(source) + "\"...");
      host_.ProcessPendingMessages();
      const DecoderOutcome outcome = ahead.AwaitDecoder(row);
      if (TerminationRequested() || !decoder_.TakeVerdict(source, outcome)) break;

      FOutputFile = outputs[static_cast<std::size_t>(row)];
      // Nothing is prepared when an earlier row of this run wrote the same name:
      // a later row must not silently replace an earlier photo.
      PreparedOutput prepared = ahead.AwaitOutput(row);
      const bool written = CommitOutput(prepared).ok();
      // A writer cut short by the program's end is no failure of the photo.
      if (TerminationRequested()) break;
      const bool counted = written && FileExists(FOutputFile) && QueryFileSize(FOutputFile) > 0;
      ahead.FinishRow(row, counted);
      if (counted) {
        ++converted;
        lastWritten = FOutputFile;
      } else {
        host_.ShowMessage(MessageKind::Error, MessageButtons::Ok,
                          "Failed to create the output file from \"" + source + "\".");
      }
    }
    ranThrough = row == rowCount;
  }

  if (ranThrough && converted >= 1 && !TerminationRequested()) {
    host_.ShowMessage(MessageKind::Information, MessageButtons::Ok,
                      "Successfully convert " + std::to_string(converted) + " file(s).");
    // A folder typed as "out" names ./out; the opener would take "out/..." for an address.
    if (!TerminationRequested()) host_.OpenWithShell(AbsolutePath(lastWritten));
  }
}

}  // namespace ulvenar
