#include "Lookahead.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "OutputFormats.h"
#include "OutputWriterThread.h"
#include "RowOrder.h"

namespace ulvenar {
namespace {

// How long a wait lets the window handle its events before looking again.
constexpr std::chrono::milliseconds kEventPause{15};

enum class Stage { Free, Decoding, Decoded, Writing, Written };

struct Slot {
  DecoderSlot names;
  int row = -1;
  Stage stage = Stage::Free;
  std::unique_ptr<DecoderJob> job;
  DecoderOutcome outcome;
  std::unique_ptr<OutputWriterThread> writer;
  PreparedOutput output;  // the writer's, once it has finished
};

}  // namespace

class Lookahead::Slots {
 public:
  Slots(const RunPlan& plan, DecoderProgram decoder, std::vector<DecoderSlot> names, const RunLimits& limits,
        const StopToken& stop, RunEvents& events)
      : plan_(plan),
        decoder_(std::move(decoder)),
        limits_(limits),
        stop_(stop),
        events_(events),
        order_(plan.sources, plan.outputs),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Jobs keep references to their slot's names: the slots never move.
    slots_.reserve(names.size());
    for (DecoderSlot& slot : names) slots_.push_back(Slot{std::move(slot), -1, Stage::Free, {}, {}, {}, {}});
  }

  ~Slots() {
    for (Slot& slot : slots_) Clear(slot);
    if (wake_ >= 0) ::close(wake_);
  }

  DecoderOutcome AwaitDecoder(int row) {
    Slot* slot = nullptr;
    WaitUntil([&] {
      slot = SlotOf(row);
      return slot != nullptr && slot->stage != Stage::Decoding;
    });
    if (slot == nullptr || slot->stage == Stage::Decoding) {
      DecoderOutcome stopped;
      stopped.end = DecoderEnd::Stopped;
      return stopped;
    }
    return slot->outcome;
  }

  PreparedOutput AwaitOutput(int row) {
    Slot* slot = nullptr;
    WaitUntil([&] {
      slot = SlotOf(row);
      return slot == nullptr || slot->stage == Stage::Written || (slot->stage == Stage::Decoded && !Writable(*slot));
    });
    PreparedOutput prepared;
    if (slot != nullptr && slot->stage == Stage::Written) {
      prepared = std::move(slot->output);
    } else if (slot != nullptr && slot->outcome.tiff == DecoderTiff::Cut) {
      prepared.result = WriteResult::Refused("the decoder's TIFF is cut short or damaged");
    }
    return prepared;
  }

  void FinishRow(int row, bool outputWritten) {
    order_.FinishRow(row, outputWritten);
    if (Slot* slot = SlotOf(row)) Clear(*slot);
  }

 private:
  Slot* SlotOf(int row) {
    for (Slot& slot : slots_)
      if (slot.row == row) return &slot;
    return nullptr;
  }

  // A writer is given only a whole TIFF, and only when no earlier row of the
  // same output name stands in the way.
  bool Writable(const Slot& slot) const {
    return slot.outcome.LeftATiff() && slot.outcome.tiff == DecoderTiff::Whole && order_.MayWrite(slot.row);
  }

  // Kills its decoder, joins its writer, drops a temporary output never
  // committed and removes its files: the slot is free again.
  static void Clear(Slot& slot) {
    slot.job.reset();
    slot.writer.reset();
    slot.output = PreparedOutput{};
    slot.names.DeleteTempFiles();
    slot.row = -1;
    slot.stage = Stage::Free;
    slot.outcome = DecoderOutcome{};
  }

  // Moves every slot on as far as it can go without waiting.
  void Advance() {
    for (Slot& slot : slots_) {
      if (slot.stage == Stage::Decoding && slot.job->Poll()) TakeOutcome(slot);
      if (slot.stage == Stage::Decoded && Writable(slot)) StartWriter(slot);
      if (slot.stage == Stage::Writing && slot.writer->Done()) {
        slot.output = slot.writer->Take();
        slot.writer.reset();
        slot.stage = Stage::Written;
        // The row's files have served: free the temporary folder's space for rows ahead.
        slot.names.DeleteTempFiles();
      }
    }
    if (stop_.Requested()) return;
    for (Slot& slot : slots_) {
      if (slot.stage != Stage::Free) continue;
      if (nextRow_ >= static_cast<int>(plan_.sources.size()) || !order_.MayCopy(nextRow_)) return;
      slot.row = nextRow_++;
      slot.job = std::make_unique<DecoderJob>(decoder_, slot.names, plan_.sources[static_cast<std::size_t>(slot.row)],
                                              limits_, stop_);
      slot.stage = Stage::Decoding;
      if (slot.job->Over()) TakeOutcome(slot);
    }
  }

  static void TakeOutcome(Slot& slot) {
    slot.outcome = slot.job->Outcome();
    slot.job.reset();
    slot.stage = Stage::Decoded;
  }

  void StartWriter(Slot& slot) {
    slot.stage = Stage::Writing;
    const OutputFormat& format = *plan_.format;
    const StopFlag* stop = &stop_.Flag();
    slot.writer = std::make_unique<OutputWriterThread>(
        [&format, tiff = slot.names.tiffPath, output = plan_.outputs[static_cast<std::size_t>(slot.row)], stop] {
          return format.write(tiff, output, stop);
        },
        wake_);
  }

  // Lets the window handle its events until `done` holds or the run is stopped.
  template <class Done>
  void WaitUntil(Done done) {
    for (;;) {
      Advance();
      if (done() || stop_.Requested()) return;
      std::vector<int> watched;
      for (const Slot& slot : slots_)
        if (slot.job != nullptr && slot.job->Descriptor() >= 0) watched.push_back(slot.job->Descriptor());
      for (const int descriptor : {wake_, stop_.Descriptor()})
        if (descriptor >= 0) watched.push_back(descriptor);
      events_.WaitHandlingEvents(watched, kEventPause);
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(wake_, &count, sizeof count);
    }
  }

  const RunPlan& plan_;
  const DecoderProgram decoder_;
  const RunLimits limits_;
  const StopToken& stop_;
  RunEvents& events_;
  RowOrder order_;
  std::vector<Slot> slots_;
  int nextRow_ = 0;
  int wake_;
};

Lookahead::Lookahead(const RunPlan& plan, DecoderProgram decoder, std::vector<DecoderSlot> slots,
                     const RunLimits& limits, const StopToken& stop, RunEvents& events)
    : slots_(std::make_unique<Slots>(plan, std::move(decoder), std::move(slots), limits, stop, events)) {}

Lookahead::~Lookahead() = default;

DecoderOutcome Lookahead::AwaitDecoder(int row) { return slots_->AwaitDecoder(row); }

PreparedOutput Lookahead::AwaitOutput(int row) { return slots_->AwaitOutput(row); }

void Lookahead::FinishRow(int row, bool outputWritten) { slots_->FinishRow(row, outputWritten); }

}  // namespace ulvenar
