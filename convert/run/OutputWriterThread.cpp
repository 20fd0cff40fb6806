/*
 * Runs one write function on its own thread, stores the result, then signals completion through a
 * flag and a descriptor. The descriptor must stay open until the thread is joined, by Take or by
 * the destructor.
 */
#include "OutputWriterThread.h"

#include <unistd.h>

#include <cstdint>

namespace ulvenar {

OutputWriterThread::OutputWriterThread(std::function<PreparedOutput()> write, int wakeDescriptor)
    : thread_([this, write = std::move(write), wakeDescriptor] {
        output_ = write();
        // The release pairs with the acquire in Done, so whoever sees true also sees the finished
        // output_.
        done_.store(true, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeDescriptor, &one, sizeof one);
      }) {}

OutputWriterThread::~OutputWriterThread() {
  if (thread_.joinable()) thread_.join();
}

PreparedOutput OutputWriterThread::Take() {
  if (thread_.joinable()) thread_.join();
  return std::move(output_);
}

}  // namespace ulvenar
