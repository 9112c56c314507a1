/*
 * Emulates a select-style socket set on top of poll. For each kind (read, write, exception) an
 * input list holds the handles asked about, and a result list holds the handles found ready by the
 * last wait. PollOnce merges the three input lists into one pollfd per handle, adds the wake-up
 * handle, polls, and keeps the ready handles as the results. WaitForEvents repeats the poll across
 * signals within the time limit, and GetEvents turns the results into one flagged event per
 * handle. Connect tracking watches a handle for write and exception, then judges the outcome from
 * the results and the socket's pending error.
 */
#include "net/WySocketSelectSetImpl.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>

#include "framework/KROSA.h"
#include "net/WsaError.h"
#include "net/WySocket.h"

namespace {

// Numbers instances from 1, so an id never equals the trace filter's 0, which stands for tracing
// every set.
std::atomic<int32_t> s_instanceCounter{0};

// Readiness per kind as select reports it: an error or hang-up makes a
// handle both readable and writable; only urgent data is an exception.
constexpr short kReadyRead = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kReadyWrite = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kReadyExcept = POLLPRI;
// Events asked of poll per kind, indexed like input_. Hang-up and error come back without being
// asked, so asking only POLLIN still lets kReadyRead match them.
constexpr short kWanted[3] = {POLLIN, POLLOUT, POLLPRI};
constexpr short kReady[3] = {kReadyRead, kReadyWrite, kReadyExcept};

}  // namespace

std::atomic<bool> WySocketSelectSetImpl::s_waitTrace{false};
std::atomic<bool> WySocketSelectSetImpl::s_connectTrace{false};
// Trace switches shared by all sets: wait tracing, connect tracing, and the instance id to trace
// (0 for all).
std::atomic<int32_t> WySocketSelectSetImpl::s_traceFilter{0};

// ---- WySocketHandleList --------------------------------------------------

void WySocketHandleList::Add(int32_t handle) {
  // Duplicates are ignored, so a handle appears at most once per list and Remove only needs to
  // take out the first match.
  if (Contains(handle)) return;
  // capacity_ grows in steps of kGrowth as the list fills, so a full list of capacity C becomes C
  // + kGrowth. It is the figure InputCapacity reports.
  if (Count() >= capacity_) {
    capacity_ += kGrowth;
    handles_.reserve(static_cast<size_t>(capacity_));
  }
  handles_.push_back(handle);
}

void WySocketHandleList::Remove(int32_t handle) {
  auto it = std::find(handles_.begin(), handles_.end(), handle);
  if (it != handles_.end()) handles_.erase(it);
}

bool WySocketHandleList::Contains(int32_t handle) const {
  return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

void WySocketHandleList::CopyFrom(const WySocketHandleList& other) {
  // capacity_ only ever grows here; it takes the other list's capacity when the other holds more
  // handles than this capacity allows.
  if (other.Count() > capacity_) capacity_ = other.capacity_;
  handles_ = other.handles_;
}

// ---- WySocketSelectSetImpl -----------------------------------------------

IWySocketSetPtr& CreateSocketSelectSet(IWySocketSetPtr& out, int /*kindNumber*/, int kind) {
  // The pointer adopts the new set's reference; the kind number argument is ignored.
  out = IWySocketSetPtr::Adopt(new WySocketSelectSetImpl(kind));
  return out;
}

WySocketSelectSetImpl::WySocketSelectSetImpl(int kind)
    : kind_(kind), m_dwMaxFd(0), instanceId_(s_instanceCounter.fetch_add(1) + 1) {}

// The copy keeps the instance id, so trace filtering treats the clone like its source. It refers
// to the same wake-up, and its events_ starts empty.
WySocketSelectSetImpl::WySocketSelectSetImpl(const WySocketSelectSetImpl& other)
    : IKrRefCount(),
      IWySocketSet(),
      KrRefCount(other),
      kind_(other.kind_),
      m_dwMaxFd(other.m_dwMaxFd),
      instanceId_(other.instanceId_),
      wakeup_(other.wakeup_) {
  for (int i = 0; i < kKinds; ++i) {
    input_[i] = other.input_[i];
    result_[i] = other.result_[i];
  }
}

krlib::KrRefPtr<IWySocketSet>& WySocketSelectSetImpl::Clone(krlib::KrRefPtr<IWySocketSet>& out) {
  out = IWySocketSetPtr::Adopt(new WySocketSelectSetImpl(*this));
  return out;
}

bool WySocketSelectSetImpl::SetMaxFd(int32_t handle) {
  // A negative handle (a socket that was never created) would read as a
  // huge unsigned value and make the wait trace run for ever.
  if (handle >= 0 && static_cast<uint32_t>(handle) > m_dwMaxFd) {
    m_dwMaxFd = static_cast<uint32_t>(handle);
  }
  return true;
}

// An out-of-range kind still raises the trace's highest handle but adds nothing; the call answers
// true either way.
bool WySocketSelectSetImpl::AddFd(int32_t handle, int which) {
  SetMaxFd(handle);
  if (ValidWhich(which)) input_[which].Add(handle);
  return true;
}

void WySocketSelectSetImpl::ClearAllSets() {
  for (int i = 0; i < kKinds; ++i) {
    input_[i].Clear();
    result_[i].Clear();
  }
  // Only a full clear lowers the highest handle; ClearSet and RemoveFd leave it as it is.
  m_dwMaxFd = 0;
}

bool WySocketSelectSetImpl::ClearSet(int which) {
  if (ValidWhich(which)) input_[which].Clear();
  return true;
}

bool WySocketSelectSetImpl::RemoveFd(int32_t handle, int which) {
  SetMaxFd(handle);
  if (ValidWhich(which)) input_[which].Remove(handle);
  return true;
}

// Answers from the last wait's results, not from what was asked.
bool WySocketSelectSetImpl::IsSet(int32_t handle, int which) {
  return ValidWhich(which) && result_[which].Contains(handle);
}

bool WySocketSelectSetImpl::IsSetIn(int32_t handle, int which) {
  return ValidWhich(which) && input_[which].Contains(handle);
}

bool WySocketSelectSetImpl::RemoveFromAll(int32_t handle) {
  for (int i = 0; i < kKinds; ++i) input_[i].Remove(handle);
  return true;
}

int32_t WySocketSelectSetImpl::InputCapacity(int which) const {
  return ValidWhich(which) ? input_[which].Capacity() : 0;
}

bool WySocketSelectSetImpl::Traced() const {
  const int32_t filter = s_traceFilter.load();
  return filter == 0 || filter == instanceId_;
}

bool WySocketSelectSetImpl::SetConnectEvent(int32_t handle) {
  SetMaxFd(handle);
  if (s_connectTrace.load() && Traced()) {
    std::printf("%d:SetConnectEvent: hSocket=%d\n", instanceId_, handle);
    std::fflush(stdout);
  }
  // A connect outcome shows as writable (finished, possibly failed) or as an exception, so both
  // kinds are watched.
  input_[kWySetWrite].Add(handle);
  input_[kWySetExcept].Add(handle);
  return true;
}

bool WySocketSelectSetImpl::ClearConnectEvent(int32_t handle) {
  SetMaxFd(handle);
  if (s_connectTrace.load() && Traced()) {
    std::printf("%d:ClearConnectEvent: hSocket=%d\n", instanceId_, handle);
    std::fflush(stdout);
  }
  input_[kWySetWrite].Remove(handle);
  input_[kWySetExcept].Remove(handle);
  return true;
}

// Returns false when neither write nor exception readiness came, meaning no outcome yet. Otherwise
// it returns true, and succeeded tells the outcome.
bool WySocketSelectSetImpl::IsConnectEvent(int32_t handle, bool& succeeded) {
  const bool writable = result_[kWySetWrite].Contains(handle);
  const bool exceptional = result_[kWySetExcept].Contains(handle);
  const bool tracing = s_connectTrace.load() && Traced();
  succeeded = writable;
  if (tracing) {
    std::printf("%d:IsConnectEvent: hSocket=%d writeable=%d exceptable=%d\n", instanceId_, handle,
                writable ? 1 : 0, exceptional ? 1 : 0);
    std::fflush(stdout);
  }
  if (!writable) {
    if (exceptional) {
      succeeded = false;
      return true;
    }
    return false;
  }
  // Here a failed connect shows as writable with a pending error, not as an
  // exception.
  int32_t pending = 0;
  int length = sizeof pending;
  // Reading SO_ERROR also clears the pending error, so a second call for the same connect finds 0
  // and relies on the getpeername check below.
  if (krlib::KrFailed(GetSockOpt(handle, SOL_SOCKET, SO_ERROR, &pending, length)) ||
      pending != 0) {
    succeeded = false;
  }
  if (succeeded) {
    // A socket that is not connected is writable here too: one whose connect
    // failed at once, or whose pending error an earlier call already took.
    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      succeeded = false;
    }
  }
  if (tracing) {
    std::printf("%d:IsConnectEvent: hSocket=%d sockerr=%d bConnectSucceeded=%d\n", instanceId_,
                handle, wsa::FromErrno(pending), succeeded ? 1 : 0);
    std::fflush(stdout);
  }
  return true;
}

int32_t WySocketSelectSetImpl::PollOnce(int timeoutMs) {
  // One pollfd per distinct handle: index maps a handle to its slot, so a handle in several lists
  // gets the union of the wanted events. For example, handle 5 in the read and write lists becomes
  // one entry asking POLLIN|POLLOUT.
  std::vector<pollfd> fds;
  std::unordered_map<int32_t, size_t> index;
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int32_t handle : input_[kind].Handles()) {
      auto found = index.find(handle);
      if (found == index.end()) {
        found = index.emplace(handle, fds.size()).first;
        fds.push_back(pollfd{handle, 0, 0});
      }
      fds[found->second].events |= kWanted[kind];
    }
  }
  // The wake-up goes last, after the handles that the lists index.
  const size_t sockets = fds.size();
  if (wakeup_ && wakeup_->Handle() != WyWakeup::kNoHandle) {
    fds.push_back(pollfd{wakeup_->Handle(), POLLIN, 0});
  }
  // A timeout of -1 waits without limit and 0 returns at once. A timeout answers 0 and leaves
  // every revents at 0, so the results come out empty.
  const int rc = ::poll(fds.data(), fds.size(), timeoutMs);
  if (rc < 0) return -1;
  // Dropping the wake-up entry means its readiness is never reported as a socket event; it only
  // ends the poll.
  fds.resize(sockets);
  for (const pollfd& fd : fds) {
    if ((fd.revents & POLLNVAL) != 0) {
      // A closed handle in the lists fails the whole wait, as with select.
      errno = EBADF;
      return -1;
    }
  }
  int32_t n = 0;
  for (int kind = 0; kind < kKinds; ++kind) {
    // Results are rebuilt from the input lists, so they keep the input order. Any handle whose
    // revents lack the kind's readiness is dropped, and a negative handle, which poll ignores, is
    // never ready.
    result_[kind].CopyFrom(input_[kind]);
    std::vector<int32_t>& handles = result_[kind].Handles();
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [&](int32_t handle) {
                                   const pollfd& fd = fds[index[handle]];
                                   return handle < 0 || (fd.revents & kReady[kind]) == 0;
                                 }),
                  handles.end());
    // n counts entries over the three lists, so a handle ready for two kinds counts twice.
    n += result_[kind].Count();
  }
  return n;
}

int32_t WySocketSelectSetImpl::WaitForEvents(int32_t timeoutMs, bool trace) {
  const uint64_t start = KROSA::TimeGetMs();
  int32_t n;
  for (;;) {
    // A negative timeout waits without limit. Otherwise the time left is recomputed each round: a
    // 500 ms wait interrupted after 320 ms polls again for 180 ms, and one past its end polls with
    // 0.
    int remaining = -1;
    if (timeoutMs >= 0) {
      const uint64_t elapsed = KROSA::TimeGetMs() - start;
      remaining = elapsed >= static_cast<uint64_t>(timeoutMs)
                      ? 0
                      : static_cast<int>(static_cast<uint64_t>(timeoutMs) - elapsed);
    }
    n = PollOnce(remaining);
    const int32_t error = n < 0 ? wsa::SetLastErrno(errno) : wsa::kNoError;
    if (n < 0) {
      // A failed wait leaves no results, so IsSet and GetEvents see nothing from it.
      for (int kind = 0; kind < kKinds; ++kind) result_[kind].Clear();
    }
    if (trace || (s_waitTrace.load() && Traced())) TraceWait(n, wsa::LastError());
    // A signal does not end the wait early: wait again for the time left.
    // (A wake-up set meanwhile ends the next poll at once.)
    if (n < 0 && error == wsa::kEIntr) continue;
    break;
  }
  return n;
}

void WySocketSelectSetImpl::TraceWait(int32_t n, int32_t error) const {
  std::printf("%d:WaitForEvents: select=%d errno=%d m_dwMaxFd=%u\n", instanceId_, n, error,
              m_dwMaxFd);
  // Marks run up to the highest handle seen. A number that no descriptor of
  // this process can have (a stray value named to the set) would make them
  // run for ever, so past the descriptor limit they stop at the highest
  // handle the lists hold.
  int32_t highest = -1;
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int32_t i = 0; i < input_[kind].Count(); ++i) highest = std::max(highest, input_[kind].At(i));
  }
  // With m_dwMaxFd 70000, a highest listed handle of 12 and a descriptor limit of 1024, cap is
  // 1023 and the marks run from 0 to 1023. Without a readable finite limit they run only to 12.
  uint64_t cap = highest >= 0 ? static_cast<uint64_t>(highest) : 0;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur > 0) {
    cap = std::max<uint64_t>(cap, static_cast<uint64_t>(limit.rlim_cur) - 1);
  }
  const uint64_t last = std::min<uint64_t>(m_dwMaxFd, cap);
  for (int kind = 0; kind < kKinds; ++kind) {
    std::string line = "fd_out[" + std::to_string(kind) + "]= ";
    for (uint64_t j = 0; j <= last; ++j) {
      const int32_t handle = static_cast<int32_t>(j);
      // Each mark is x for a handle not asked about, 1 for ready, and 0 for asked but not ready.
      if (!input_[kind].Contains(handle)) {
        line += "x,";
      } else {
        line += result_[kind].Contains(handle) ? "1," : "0,";
      }
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

int32_t WySocketSelectSetImpl::GetEvents(SocketSetEvent** out, int32_t timeoutMs, bool trace) {
  int32_t n = WaitForEvents(timeoutMs, trace);
  // events_ is reused by every call, so the pointer handed out stays valid only until the next
  // GetEvents.
  events_.clear();
  if (n < 1) {
    // On timeout or error, out points at the empty vector's storage and the wait's 0 or -1 is
    // returned.
    if (out != nullptr) *out = events_.data();
    return n;
  }
  events_.reserve(static_cast<size_t>(n));
  auto mark = [&](const WySocketHandleList& list, uint32_t flag) {
    // n bounds the marks at the wait's count. Each distinct handle gathers all its flags into one
    // event, so handle 7 readable and writable yields one event with both flags.
    for (int32_t i = 0; i < list.Count() && n > 0; ++i, --n) {
      const int32_t handle = list.At(i);
      auto it = std::find_if(events_.begin(), events_.end(),
                             [&](const SocketSetEvent& e) { return e.handle == handle; });
      if (it != events_.end()) {
        it->flags |= flag;
      } else {
        events_.push_back(SocketSetEvent{flag, handle});
      }
    }
  };
  mark(result_[kWySetRead], SocketSetEvent::kReadable);
  mark(result_[kWySetWrite], SocketSetEvent::kWritable);
  mark(result_[kWySetExcept], SocketSetEvent::kException);
  if (out != nullptr) *out = events_.data();
  // The count of distinct handles, which can be less than the wait's answer.
  return static_cast<int32_t>(events_.size());
}
