// One row's output written on a thread of its own while the run waits for
// earlier rows. The thread writes into the output's temporary file only
// (PreparedOutput); the rename stays with the row's turn. When it has
// finished it makes `wakeDescriptor` (an eventfd) readable, so a wait wakes.
// Destroyed on any way out, it joins the thread first.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "PreparedOutput.h"

namespace ulvenar {

class OutputWriterThread {
 public:
  OutputWriterThread(std::function<PreparedOutput()> write, int wakeDescriptor);
  ~OutputWriterThread();
  OutputWriterThread(const OutputWriterThread&) = delete;
  OutputWriterThread& operator=(const OutputWriterThread&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Joins the thread and hands over what it wrote.
  PreparedOutput Take();

 private:
  PreparedOutput output_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace ulvenar
