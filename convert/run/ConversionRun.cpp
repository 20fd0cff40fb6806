#include "ConversionRun.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "AbandonedOutputs.h"
#include "FileQueries.h"
#include "Lookahead.h"
#include "LookaheadDepth.h"
#include "OutputFormats.h"
#include "Paths.h"
#include "ProcessMark.h"

namespace ulvenar {
namespace {

// Restores the idle window and removes the temporary files on every way out
// of the rows, an exception included.
class BusyGuard {
 public:
  BusyGuard(RunEvents& events, std::function<void()> deleteTempFiles)
      : events_(events), deleteTempFiles_(std::move(deleteTempFiles)) {
    events_.SetControlsEnabled(false);
  }
  ~BusyGuard() {
    deleteTempFiles_();
    try {
      events_.SetControlsEnabled(true);
    } catch (...) {
      // A destructor must not throw; the exception being handled, if any, is the one to report.
    }
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  RunEvents& events_;
  std::function<void()> deleteTempFiles_;
};

}  // namespace

ConversionRun::ConversionRun(RunQuestions& questions, RunEvents& events, std::string appDir, const StopToken& stop,
                             RunOptions options)
    : questions_(questions),
      events_(events),
      stop_(stop),
      options_(options),
      sandbox_(options_.checkedSandbox),
      processMark_(OwnProcessMark()),
      FAppDir(std::move(appDir)) {}

ConversionRun::~ConversionRun() { DeleteTempFiles(); }

std::string ConversionRun::BuildOutputPath(const std::string& sourcePath, const OutputFormat& format) const {
  return FOutputDir + ChangeExtension(FileNamePart(sourcePath), format.extension);
}

void ConversionRun::ConvertButtonClick(const RunInputs& inputs) {
  const std::string folder = TrimControlAndSpace(inputs.folderText);
  events_.SetFolderText(folder);
  if (inputs.rows.empty()) {
    questions_.ShowMessage(MessageKind::Information, MessageButtons::Ok, "Please select one or more image files.");
    return;
  }
  if (folder.empty()) {
    questions_.ShowMessage(MessageKind::Information, MessageButtons::Ok, "Please input a output folder.");
    return;
  }
  // The questions show the text as typed; the folder is what it names.
  const std::string named = ExpandHomeFolder(folder);
  FOutputDir = WithTrailingSlash(named);
  RunPlan plan;
  plan.sources = inputs.rows;
  plan.format = &FormatAt(inputs.formatIndex);
  for (const std::string& source : plan.sources) plan.outputs.push_back(BuildOutputPath(source, *plan.format));
  if (!AskBeforeConverting(folder, named, plan)) return;
  // A question answered by the program's end is no answer.
  if (stop_.Requested() || !CheckDecoder()) return;
  // What a killed run of this program left here, where names were needed.
  RemoveAbandonedOutputs(named);
  ConvertRows(plan);
}

bool ConversionRun::AskBeforeConverting(const std::string& typed, const std::string& folder, const RunPlan& plan) {
  if (FolderExists(folder)) {
    const auto existing = std::find_if(plan.outputs.begin(), plan.outputs.end(), FileExists);
    if (existing != plan.outputs.end() &&
        questions_.ShowMessage(MessageKind::Confirmation, MessageButtons::YesNo,
                               "Some output files already exist, such as \"" + WithTrailingSlash(typed) +
                                   FileNamePart(*existing) + "\", do you want to overwrite it?") != MessageAnswer::Yes)
      return false;
  }
  if (!FolderExists(folder)) {
    if (questions_.ShowMessage(MessageKind::Confirmation, MessageButtons::YesNo,
                               "The output folder \"" + typed + "\" does not exist, do you want to create it?") !=
        MessageAnswer::Yes)
      return false;
    CreateFolderWithParents(folder);
  }
  if (!FolderExists(folder)) {
    questions_.ShowMessage(MessageKind::Information, MessageButtons::Ok, "The output folder does not exist.");
    return false;
  }
  return true;
}

bool BundledProgramsAreGenuine(const std::string& appDir, const RunOptions& options) {
  const std::string decoder = appDir + "dcraw";
  const std::string writer = appDir + "ulvenar-writer";
  // The four bytes first, as designed; the whole file's digest decides. The
  // writer program that reads what the decoder writes is held to its digest too.
  return FileExists(decoder) && DecoderSignatureMatches(decoder, options.signature) &&
         DecoderContentsMatch(decoder, options.signature) && FileExists(writer) &&
         ProgramContentsMatch(writer, options.writerDigest);
}

bool ConversionRun::CheckDecoder() {
  if (BundledProgramsAreGenuine(FAppDir, options_)) return true;
  questions_.ShowMessage(MessageKind::Error, MessageButtons::Ok, "Error, please re-install software.");
  return false;
}

void ConversionRun::ConvertRows(const RunPlan& plan) {
  int converted = 0;
  bool ranThrough = false;
  std::string lastWritten;
  {
    BusyGuard guard(events_, [this] { DeleteTempFiles(); });
    privateFolder_.Renew();
    // Before the session's first decoder: which of the sandbox's layers the
    // decoder can run under on this system. A check that decoded under no
    // policy is no answer: it is made again, and meanwhile every layer stays.
    if (options_.confinement == DecoderConfinement::Sandboxed && (!sandbox_ || !sandbox_->decoded)) {
      sandbox_ = CheckSandbox(FAppDir + "dcraw", FAppDir + "ulvenar-writer", privateFolder_.Path(), options_.sandbox,
                              stop_, [this](const std::vector<int>& descriptors) {
                                events_.WaitHandlingEvents(descriptors, std::chrono::milliseconds(15));
                              });
    }
    std::vector<DecoderSlot> slots;
    const int wanted = ChooseSlots(plan);
    while (static_cast<int>(slots.size()) < wanted) {
      std::optional<DecoderSlot> slot = DrawDecoderSlot(privateFolder_.Path());
      if (!slot) break;
      slots.push_back(std::move(*slot));
    }
    if (slots.empty()) {
      questions_.ShowMessage(MessageKind::Error, MessageButtons::Ok, "Failed to convert.");
      return;
    }
    FTempRawFile = slots.front().rawPath;
    FTempTiffFile = slots.front().tiffPath;
    const int rowCount = static_cast<int>(plan.sources.size());
    // Destroyed before the guard: every decoder and writer ahead is killed first.
    const SandboxPolicy policy = sandbox_ ? sandbox_->policy : options_.sandbox;
    Lookahead ahead(plan, DecoderProgram{FAppDir + "dcraw", options_.confinement, policy},
                    WriterProgram{FAppDir + "ulvenar-writer", policy, processMark_}, std::move(slots), options_.limits,
                    stop_, events_);
    int row = 0;
    for (; row < rowCount && !stop_.Requested(); ++row) {
      const std::string& source = plan.sources[static_cast<std::size_t>(row)];
      events_.SelectRow(row);
      events_.ShowProgress("Converting \"" + FileNamePart(source) + "\"...");
      if (!RunDecoder(ahead, row, source)) break;

      FOutputFile = plan.outputs[static_cast<std::size_t>(row)];
      // Nothing is prepared when an earlier row of this run wrote the same name:
      // a later row must not silently replace an earlier photo.
      PreparedOutput prepared = ahead.AwaitOutput(row);
      const bool written = CommitOutput(prepared).ok();
      // A writer cut short by the program's end is no failure of the photo.
      if (stop_.Requested()) break;
      const bool counted = written && FileExists(FOutputFile) && QueryFileSize(FOutputFile) > 0;
      ahead.FinishRow(row, counted);
      if (counted) {
        ++converted;
        lastWritten = FOutputFile;
      } else {
        questions_.ShowMessage(MessageKind::Error, MessageButtons::Ok,
                               "Failed to create the output file from \"" + source + "\".");
      }
    }
    ranThrough = row == rowCount;
  }

  if (ranThrough && converted >= 1 && !stop_.Requested()) {
    questions_.ShowMessage(MessageKind::Information, MessageButtons::Ok,
                           "Successfully convert " + std::to_string(converted) + " file(s).");
    // A folder typed as "out" names ./out; the opener would take "out/..." for an address.
    if (!stop_.Requested()) events_.OpenWithShell(AbsolutePath(lastWritten));
  }
}

bool ConversionRun::RunDecoder(Lookahead& ahead, int row, const std::string& sourceFile) {
  FSourceFile = sourceFile;
  const DecoderOutcome outcome = ahead.AwaitDecoder(row);
  // The program is ending: nothing more is said.
  if (outcome.end == DecoderEnd::Stopped || stop_.Requested()) return false;
  if (outcome.end == DecoderEnd::NotStarted) {
    questions_.ShowMessage(MessageKind::Error, MessageButtons::Ok, "Failed to convert.");
    return false;
  }
  if (outcome.LeftATiff()) return true;
  questions_.ShowMessage(MessageKind::Error, MessageButtons::Ok,
                         "Failed to open the file \"" + FSourceFile + "\", unknown format or damaged.");
  return false;
}

void ConversionRun::DeleteTempFiles() { DecoderSlot{{}, FTempRawFile, FTempTiffFile}.DeleteTempFiles(); }

int ConversionRun::ChooseSlots(const RunPlan& plan) const {
  if (options_.slotCount > 0) return options_.slotCount;
  std::uint64_t largest = 0;
  for (const std::string& source : plan.sources)
    largest =
        std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(std::max<std::int64_t>(QueryFileSize(source), 0)));
  return ChooseLookaheadDepth(MeasureMachineRoom(privateFolder_.Path()), largest, static_cast<int>(plan.sources.size()))
      .slotCount;
}

}  // namespace ulvenar
