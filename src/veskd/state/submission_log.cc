// The store's side of the submissions log: request threads queue records
// without waiting, the maintenance thread appends them in batches.
#include <fcntl.h>

#include "platform/log.h"
#include "veskd/state/state.h"

namespace veskd {
namespace {

// One batch is one write of at most this many submissions.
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
  }
}

void State::writeSubmissions(Submission first) {
  std::string lines;
  AppendSubmissionLine(lines, first);
  size_t taken = textBytes(first);
  for (size_t n = 1; n < kSubmissionBatch; ++n) {
    auto next = submissions_.TryRecv();
    if (!next) break;
    AppendSubmissionLine(lines, *next);
    taken += textBytes(*next);
  }
  submissionBytes_.fetch_sub(taken);
  if (const uint64_t dropped = droppedSubmissions_.load(); dropped != droppedLogged_) {
    platform::Logf("Submissions log: {} submissions dropped while the queue was full",
                   dropped - droppedLogged_);
    droppedLogged_ = dropped;
  }
  // Opened for each batch, so an operator may move the log away at any time.
  auto f = fs_->OpenFile("submissions.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!f) {
    platform::Logf("Can't append to submissions log: {}", f.error().Text());
    return;
  }
  auto n = (*f)->Write(lines);
  if (!n) platform::Logf("Can't append to submissions log: {}", n.error().Text());
  (void)(*f)->Close();
}

}  // namespace veskd
