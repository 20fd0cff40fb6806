// Waits for a decoder job to be over as the run's look-ahead does, without a
// window: a poll on its process descriptor (or a short pause where there is
// none), then the job's own look.
#pragma once

#include <poll.h>

#include "DecoderJob.h"

namespace ulvenar::test {

inline const DecoderOutcome& AwaitJob(DecoderJob& job) {
  while (!job.Poll()) {
    pollfd ended{job.Descriptor(), POLLIN, 0};
    ::poll(&ended, job.Descriptor() >= 0 ? 1 : 0, 50);
  }
  return job.Outcome();
}

}  // namespace ulvenar::test
