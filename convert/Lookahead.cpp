/*
 * Decodes and writes several rows at once while the caller takes the results one row at a time.
 * Each slot carries one row through its stages, and the calling thread moves all slots on whenever
 * it waits. A writer thread only hands back its prepared output under the mutex and signals an
 * eventfd to end the sleep. For each row the caller asks for the decoder's outcome, then for the
 * output if that went well, and finally finishes the row, which frees the slot and lets later rows
 * that depend on it go ahead.
 */
#include "Lookahead.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "ConversionRun.h"
#include "DecoderProcess.h"
#include "FileQueries.h"
#include "TerminationRequest.h"

namespace ulvenar {
namespace {

using Clock = std::chrono::steady_clock;

// How long a wait sleeps between two looks at the window's events.
constexpr std::chrono::milliseconds kEventPause{15};

// A row whose decoder could not start skips Decoding, and one without a usable TIFF stays Decoded
// until FinishRow. Writer threads never change the stage; they set writerDone instead.
enum class Stage { Free, Decoding, Decoded, Writing, Written };

struct Slot {
  std::string rawPath;
  std::string tiffPath;
  int row = -1;
  Stage stage = Stage::Free;
  pid_t decoder = -1;
  int descriptor = -1;  // the decoder's process descriptor; -1 when there is none
  Clock::time_point deadline;
  DecoderOutcome outcome;
  std::thread writer;
  PreparedOutput output;  // the writer's, read once it has finished
  // Set by the writer thread and read by Advance, both under mutex_.
  bool writerDone = false;
};

}  // namespace

class Lookahead::Impl {
 public:
  Impl(DecoderStage& stage, DecoderHost& host, const RunPlan& plan, std::vector<std::string> outputs, int slotCount)
      : stage_(stage),
        host_(host),
        plan_(plan),
        outputs_(std::move(outputs)),
        rows_(static_cast<int>(plan.sources.size())),
        turnOver_(plan.sources.size(), false),
        written_(plan.sources.size(), false),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    slots_.resize(static_cast<std::size_t>(std::max(slotCount, 1)));
    // The first slot uses the stage's own pair of names, so PrepareTempNames must have succeeded
    // before this is built.
    slots_[0].rawPath = stage.FTempRawFile;
    slots_[0].tiffPath = stage.FTempTiffFile;
    for (std::size_t i = 1; i < slots_.size(); ++i) {
      const auto names = stage.DrawTempNames();
      if (!names) {
        // Fewer names only mean fewer rows at once; the first slot remains. After the constructor
        // slots_ must not be resized, because writer threads hold references to its elements.
        slots_.resize(i);
        break;
      }
      slots_[i].rawPath = names->first;
      slots_[i].tiffPath = names->second;
    }
  }

  ~Impl() {
    for (Slot& slot : slots_) {
      if (slot.stage == Stage::Decoding) EndDecoderOf(slot, DecoderEnd::Stopped);
      if (slot.writer.joinable()) slot.writer.join();
      slot.output = PreparedOutput{};  // a temporary output never committed goes
      RemoveFilesOf(slot);
    }
    // Closed only after the joins above, since a writer signals through it as its last step.
    if (wake_ >= 0) ::close(wake_);
  }

  int Slots() const { return static_cast<int>(slots_.size()); }

  DecoderOutcome AwaitDecoder(int row) {
    Slot* slot = nullptr;
    WaitUntil([&] {
      slot = SlotOf(row);
      return slot != nullptr && slot->stage != Stage::Decoding;
    });
    // Reached when termination is requested before the row was decoded. Stopped makes TakeVerdict
    // return false without a message.
    if (slot == nullptr || slot->stage == Stage::Decoding) return DecoderOutcome{true, DecoderEnd::Stopped, {}};
    return slot->outcome;
  }

  // Call this only for a row whose decoder left a usable TIFF; any other would stay Decoded and
  // wait until termination. An empty output comes back when an earlier row already wrote the same
  // name, or when the program is ending.
  PreparedOutput AwaitOutput(int row) {
    Slot* slot = nullptr;
    WaitUntil([&] {
      slot = SlotOf(row);
      return slot == nullptr || slot->stage == Stage::Written || (slot->stage == Stage::Decoded && !MayWrite(row));
    });
    if (slot == nullptr || slot->stage != Stage::Written) return PreparedOutput{};
    return std::move(slot->output);
  }

  // Needed for failed rows too: until a row's turn is recorded, MayCopy and MayWrite can hold back
  // later rows, and its slot stays taken. The next Advance refills the slot.
  void FinishRow(int row, bool outputWritten) {
    turnOver_[static_cast<std::size_t>(row)] = true;
    written_[static_cast<std::size_t>(row)] = outputWritten;
    if (Slot* slot = SlotOf(row)) {
      if (slot->writer.joinable()) slot->writer.join();
      slot->output = PreparedOutput{};
      RemoveFilesOf(*slot);
      slot->row = -1;
      slot->stage = Stage::Free;
      slot->writerDone = false;
      slot->outcome = DecoderOutcome{};
    }
  }

 private:
  Slot* SlotOf(int row) {
    for (Slot& slot : slots_)
      if (slot.row == row) return &slot;
    return nullptr;
  }

  // A row may be copied once every earlier row whose output is its source has had its turn.
  bool MayCopy(int row) const {
    // If row 0 writes x.tiff and row 1 reads that same path, row 1 is not copied until
    // FinishRow(0), so it sees what row 0 left there.
    for (int earlier = 0; earlier < row; ++earlier)
      if (!turnOver_[static_cast<std::size_t>(earlier)] &&
          outputs_[static_cast<std::size_t>(earlier)] == plan_.sources[static_cast<std::size_t>(row)])
        return false;
    return true;
  }

  // A row may be written once every earlier row of the same output name has had its
  // turn, and only when none of them wrote it.
  bool MayWrite(int row) const {
    for (int earlier = 0; earlier < row; ++earlier) {
      if (outputs_[static_cast<std::size_t>(earlier)] != outputs_[static_cast<std::size_t>(row)]) continue;
      // With rows 0 and 2 sharing an output name, row 2 waits for FinishRow(0): it may write if
      // that passed false, and never if it passed true.
      if (!turnOver_[static_cast<std::size_t>(earlier)] || written_[static_cast<std::size_t>(earlier)]) return false;
    }
    return true;
  }

  // Moves every slot on as far as it can go without waiting.
  void Advance() {
    for (Slot& slot : slots_) {
      if (slot.stage == Stage::Decoding) {
        // Checked before the deadline, so a decoder that has already ended keeps its own exit
        // status even when the bound has passed.
        const bool ended = DecoderHasEnded(slot.decoder);
        if (ended) {
          EndDecoderOf(slot, DecoderEnd::Failed);
        } else if (Clock::now() >= slot.deadline) {
          EndDecoderOf(slot, DecoderEnd::TimedOut);
        }
      }
      if (slot.stage == Stage::Decoded && UsableTiff(slot) && MayWrite(slot.row)) StartWriter(slot);
      if (slot.stage == Stage::Writing && slot.writerDone) {
        // Cannot deadlock although mutex_ is held: the writer has released it by the time
        // writerDone is seen here.
        slot.writer.join();
        slot.stage = Stage::Written;
        // The row's files have served: free the temporary folder's space for rows ahead.
        RemoveFilesOf(slot);
      }
    }
    FillSlots();
  }

  void FillSlots() {
    if (TerminationRequested()) return;
    for (Slot& slot : slots_) {
      if (slot.stage != Stage::Free) continue;
      // Returns instead of trying a later row, so rows start strictly in list order and the row
      // whose turn comes next is never overtaken for a slot.
      if (nextRow_ >= rows_ || !MayCopy(nextRow_)) return;
      StartDecoderOf(slot, nextRow_++);
    }
  }

  void StartDecoderOf(Slot& slot, int row) {
    slot.row = row;
    slot.outcome = DecoderOutcome{};
    // Runs on the calling thread, copy included, because the kernel kills a decoder when the
    // thread that started it ends.
    slot.decoder = stage_.StartDecoder(plan_.sources[static_cast<std::size_t>(row)], slot.rawPath, slot.tiffPath);
    slot.outcome.started = slot.decoder > 0;
    if (!slot.outcome.started) {
      slot.stage = Stage::Decoded;
      slot.outcome.end = DecoderEnd::Failed;
      return;
    }
    slot.descriptor = OpenProcessDescriptor(slot.decoder);
    // Counted from after the copy, so a slow source does not use up the decoder's time.
    slot.deadline = Clock::now() + stage_.DecoderTimeout();
    slot.stage = Stage::Decoding;
  }

  void EndDecoderOf(Slot& slot, DecoderEnd whenKilled) {
    // Failed doubles as the mark for a decoder that ended by itself; EndDecoder then judges the
    // exit status, so the result may still be Succeeded. TimedOut and Stopped mean it has to be
    // killed.
    const bool ended = whenKilled == DecoderEnd::Failed;
    slot.outcome.end = EndDecoder(slot.decoder, ended, whenKilled);
    slot.outcome.leftATiff = LeftATiff(slot.tiffPath);
    if (slot.descriptor >= 0) ::close(slot.descriptor);
    slot.descriptor = -1;
    slot.decoder = -1;
    slot.stage = Stage::Decoded;
  }

  static bool UsableTiff(const Slot& slot) {
    return slot.outcome.end == DecoderEnd::Succeeded && slot.outcome.leftATiff;
  }

  void StartWriter(Slot& slot) {
    // Set before the thread starts, so the next Advance cannot start a second writer for this
    // slot.
    slot.stage = Stage::Writing;
    slot.writerDone = false;
    const std::string tiff = slot.tiffPath;
    const std::string output = outputs_[static_cast<std::size_t>(slot.row)];
    const int format = plan_.formatIndex;
    slot.writer = std::thread([this, &slot, tiff, output, format] {
      PreparedOutput prepared = PrepareOutputByFormatIndex(format, tiff, output);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.output = std::move(prepared);
        slot.writerDone = true;
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    });
  }

  void RemoveFilesOf(const Slot& slot) {
    if (FileExists(slot.rawPath)) ::unlink(slot.rawPath.c_str());
    if (FileExists(slot.tiffPath)) ::unlink(slot.tiffPath.c_str());
  }

  // Handles the window's events until `done` holds or the program is asked to end.
  template <class Done>
  void WaitUntil(Done done) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Runs before the test of `done`, so a result that is already available is returned
        // without sleeping.
        Advance();
      }
      if (done() || TerminationRequested()) return;
      host_.ProcessPendingMessages();
      std::vector<pollfd> watched;
      for (const Slot& slot : slots_)
        if (slot.stage == Stage::Decoding && slot.descriptor >= 0) watched.push_back({slot.descriptor, POLLIN, 0});
      watched.push_back({wake_, POLLIN, 0});
      watched.push_back({TerminationDescriptor(), POLLIN, 0});
      // The short timeout also serves decoders without a process descriptor and notices passed
      // deadlines.
      if (::poll(watched.data(), watched.size(), static_cast<int>(kEventPause.count())) > 0) {
        std::uint64_t count = 0;
        // Resets the eventfd's counter, or every later poll would return at once. It is
        // non-blocking, so the read is harmless when something else ended the poll.
        [[maybe_unused]] const ssize_t drained = ::read(wake_, &count, sizeof count);
      }
    }
  }

  DecoderStage& stage_;
  DecoderHost& host_;
  // Held by reference, so the plan must outlive this object.
  const RunPlan& plan_;
  std::vector<std::string> outputs_;
  int rows_;
  std::vector<bool> turnOver_;
  std::vector<bool> written_;
  std::vector<Slot> slots_;
  int nextRow_ = 0;
  int wake_;
  std::mutex mutex_;
};

Lookahead::Lookahead(DecoderStage& stage, DecoderHost& host, const RunPlan& plan, std::vector<std::string> outputs,
                     int slotCount)
    : impl_(std::make_unique<Impl>(stage, host, plan, std::move(outputs), slotCount)) {}

Lookahead::~Lookahead() = default;

int Lookahead::Slots() const { return impl_->Slots(); }

DecoderOutcome Lookahead::AwaitDecoder(int row) { return impl_->AwaitDecoder(row); }

PreparedOutput Lookahead::AwaitOutput(int row) { return impl_->AwaitOutput(row); }

void Lookahead::FinishRow(int row, bool outputWritten) { impl_->FinishRow(row, outputWritten); }

}  // namespace ulvenar
