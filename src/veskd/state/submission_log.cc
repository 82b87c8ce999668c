// The store's side of the submissions log: request threads queue records
// without waiting, the maintenance thread appends them in batches.
#include <fcntl.h>

#include "platform/log.h"
#include "veskd/state/state.h"

namespace veskd {
namespace {

// One write carries at most this many submissions.
constexpr size_t kSubmissionBatch = 512;

size_t textBytes(const Submission& s) {
  return s.Peer.size() + s.TeamID.size() + s.ParticipantID.size() + s.Category.size() +
         s.Answer.size();
}

}  // namespace

void State::LogSubmission(Submission s) {
  // The record must never hold up or fail the answer it describes.
  const size_t bytes = textBytes(s);
  if (submissionBytes_.fetch_add(bytes) + bytes > kSubmissionBytes) {
    submissionBytes_.fetch_sub(bytes);
    droppedSubmissions_.fetch_add(1);
    return;
  }
  if (!submissions_.TrySend(std::move(s))) {
    submissionBytes_.fetch_sub(bytes);
    droppedSubmissions_.fetch_add(1);
    return;
  }
  // The queue is in no Select, so a send wakes nobody; the maintenance
  // thread is woken once enough have gathered to fill a batch.
  if (submissions_.Len() >= kSubmissionWake) (void)submissionsWaiting_.TrySend(true);
}

void State::writeSubmissions() {
  if (const uint64_t dropped = droppedSubmissions_.load(); dropped != droppedLogged_) {
    platform::Logf("Submissions log: {} submissions dropped while the queue was full",
                   dropped - droppedLogged_);
    droppedLogged_ = dropped;
  }
  // What is queued now; later sends wait for the next pass, so a steady
  // stream cannot keep the loop from its other work.
  size_t left = submissions_.Len();
  if (left == 0) return;
  // Opened for each pass, so an operator may move the log away at any time.
  // Until it opens, the submissions wait in the queue.
  auto f = fs_->OpenFile("submissions.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!f) {
    platform::Logf("Can't append to submissions log: {}", f.error().Text());
    return;
  }
  std::string lines;
  while (left > 0) {
    lines.clear();
    size_t taken = 0;
    for (size_t n = 0; n < kSubmissionBatch && left > 0; ++n, --left) {
      auto next = submissions_.TryRecv();
      if (!next) {
        left = 0;
        break;
      }
      AppendSubmissionLine(lines, *next);
      taken += textBytes(*next);
    }
    submissionBytes_.fetch_sub(taken);
    if (lines.empty()) break;
    if (auto n = (*f)->Write(lines); !n) {
      platform::Logf("Can't append to submissions log: {}", n.error().Text());
      break;
    }
  }
  (void)(*f)->Close();
}

}  // namespace veskd
