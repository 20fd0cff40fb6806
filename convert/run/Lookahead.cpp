#include "Lookahead.h"

#include <chrono>

#include "OutputFormats.h"
#include "RowOrder.h"
#include "WriterJob.h"

namespace ulvenar {
namespace {

// How long a wait lets the window handle its events before looking again.
constexpr std::chrono::milliseconds kEventPause{15};

// Rows ahead yield to the row whose turn it is: the user waits for that one,
// and a PNG's deflate there wants every core. A row started ahead keeps its
// lower priority at its turn; by then the rows around it are ahead too.
constexpr int kAheadNiceness = 10;

enum class Stage { Free, Decoding, Decoded, Writing, Written };

struct Slot {
  DecoderSlot names;
  int row = -1;
  Stage stage = Stage::Free;
  std::unique_ptr<DecoderJob> job;
  DecoderOutcome outcome;
  std::unique_ptr<WriterJob> writer;
  PreparedOutput output;  // the writer's, once it has finished
};

}  // namespace

class Lookahead::Slots {
 public:
  Slots(const RunPlan& plan, DecoderProgram decoder, WriterProgram writer, std::vector<DecoderSlot> names,
        const RunLimits& limits, const StopToken& stop, RunEvents& events)
      : plan_(plan),
        decoder_(std::move(decoder)),
        writer_(std::move(writer)),
        limits_(limits),
        stop_(stop),
        events_(events),
        order_(plan.sources, plan.outputs) {
    // Jobs keep references to their slot's names: the slots never move.
    slots_.reserve(names.size());
    for (DecoderSlot& slot : names) slots_.push_back(Slot{std::move(slot), -1, Stage::Free, {}, {}, {}, {}});
  }

  // The run's slots go with it, their folders and placeholders included.
  ~Slots() {
    for (Slot& slot : slots_) {
      Clear(slot);
      slot.names.Remove();
    }
  }

  DecoderOutcome AwaitDecoder(int row) {
    turn_ = row;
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
    turn_ = row;
    Slot* slot = nullptr;
    WaitUntil([&] {
      slot = SlotOf(row);
      return slot == nullptr || slot->stage == Stage::Written || (slot->stage == Stage::Decoded && !Writable(*slot));
    });
    PreparedOutput prepared;
    if (slot != nullptr && slot->stage == Stage::Written) prepared = std::move(slot->output);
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

  // A writer is given a TIFF its decoder left (whether it is whole is the
  // writer's to judge), and only when no earlier row of the same output name
  // stands in the way.
  bool Writable(const Slot& slot) const { return slot.outcome.LeftATiff() && order_.MayWrite(slot.row); }

  // Kills its decoder and its writer, drops a temporary output never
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
      if (slot.stage == Stage::Writing && slot.writer->Poll()) {
        slot.output = slot.writer->TakeOutput();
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
                                              limits_, stop_, NicenessOf(slot.row));
      slot.stage = Stage::Decoding;
      if (slot.job->Over()) TakeOutcome(slot);
    }
  }

  int NicenessOf(int row) const { return row == turn_ ? 0 : kAheadNiceness; }

  static void TakeOutcome(Slot& slot) {
    slot.outcome = slot.job->Outcome();
    slot.job.reset();
    slot.stage = Stage::Decoded;
  }

  void StartWriter(Slot& slot) {
    slot.stage = Stage::Writing;
    slot.writer = std::make_unique<WriterJob>(writer_, slot.names.tiffPath, plan_.format,
                                              plan_.outputs[static_cast<std::size_t>(slot.row)], limits_, stop_,
                                              NicenessOf(slot.row));
  }

  // Lets the window handle its events until `done` holds or the run is stopped.
  template <class Done>
  void WaitUntil(Done done) {
    for (;;) {
      Advance();
      if (done() || stop_.Requested()) return;
      std::vector<int> watched;
      for (const Slot& slot : slots_) {
        if (slot.job != nullptr && slot.job->Descriptor() >= 0) watched.push_back(slot.job->Descriptor());
        if (slot.writer != nullptr && slot.writer->Descriptor() >= 0) watched.push_back(slot.writer->Descriptor());
      }
      if (stop_.Descriptor() >= 0) watched.push_back(stop_.Descriptor());
      events_.WaitHandlingEvents(watched, kEventPause);
    }
  }

  const RunPlan& plan_;
  const DecoderProgram decoder_;
  const WriterProgram writer_;
  const RunLimits limits_;
  const StopToken& stop_;
  RunEvents& events_;
  RowOrder order_;
  std::vector<Slot> slots_;
  int nextRow_ = 0;
  int turn_ = 0;  // the row whose turn it is
};

Lookahead::Lookahead(const RunPlan& plan, DecoderProgram decoder, WriterProgram writer, std::vector<DecoderSlot> slots,
                     const RunLimits& limits, const StopToken& stop, RunEvents& events)
    : slots_(std::make_unique<Slots>(plan, std::move(decoder), std::move(writer), std::move(slots), limits, stop,
                                     events)) {}

Lookahead::~Lookahead() = default;

DecoderOutcome Lookahead::AwaitDecoder(int row) { return slots_->AwaitDecoder(row); }

PreparedOutput Lookahead::AwaitOutput(int row) { return slots_->AwaitOutput(row); }

void Lookahead::FinishRow(int row, bool outputWritten) { slots_->FinishRow(row, outputWritten); }

}  // namespace ulvenar
