/*
 * Turns each call into an operation in a batch, copying its text into the batch's own buffer, and
 * hands full batches to a worker thread that replays them on the TopicStream in order. Batches
 * move from FCurrent to FFull, through the worker, and back to FFree for reuse, all under FLock;
 * FWake wakes the worker and FReturn wakes the producer. A failure in the worker is kept in FError
 * and raised by a later hand-over or by Finish, which must be called for the file to be completed.
 */
#include "hlp/TopicQueue.h"

#include <algorithm>
#include <cstring>

namespace {

// A batch handed over mostly wakes the writing thread, which has kept up and sleeps: waking a
// thread on the other processor costs more than the records of a small batch take to write.
// Batches of about a megabyte make few wake-ups; the overlap lost at the end is one batch.
constexpr std::size_t kBatchBytes = 1024 * 1024;
constexpr std::size_t kBatchOps = 16384;
// Hand waits while this many batches are out, so a slow writer stalls the producer instead of
// letting memory pile up.
constexpr std::size_t kMaxInFlight = 4;

} // namespace

TopicQueue::TopicQueue(HlpFileSystem& fs, bool compressed, bool threaded)
    : FStream(fs, compressed), FThreaded(threaded && std::thread::hardware_concurrency() > 1) {
    if (FThreaded) {
        FCurrent = std::make_unique<TBatch>();
        FThread = std::thread(&TopicQueue::Worker, this);
    }
}

// Joinable only when Finish has not joined the worker. FAbort skips the queued batches and the
// stream's Finish, but a batch that is already running completes first.
TopicQueue::~TopicQueue() {
    if (FThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
            FAbort = true;
        }
        FWake.notify_one();
        FThread.join();
    }
}

void TopicQueue::CheckFailed() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FError) {
        std::rethrow_exception(FError);
    }
}

void TopicQueue::TBatch::Reserve(std::size_t n) {
    if (Capacity - Size >= n) {
        return;
    }
    // The first buffer is a megabyte plus 4 KiB, so a batch usually reaches kBatchBytes without
    // growing again. Ops hold offsets rather than pointers, so moving the bytes keeps them valid.
    const std::size_t capacity = std::max(Size + n, std::max<std::size_t>(2 * Capacity, kBatchBytes + 4096));
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (Size > 0) {
        std::memcpy(bytes.get(), Bytes.get(), Size);
    }
    Bytes = std::move(bytes);
    Capacity = capacity;
}

// data1 and data2 go back to back: with 10 bytes already there, 5 of data1 and 7 of data2 give At1
// 10, Size1 5, At2 15 and Size2 7, and Size becomes 22.
void TopicQueue::Add(const TOp& op, TopicStream::Pieces data1, TopicStream::Pieces data2) {
    TBatch& batch = *FCurrent;
    TOp& added = batch.Ops.emplace_back(op);
    std::size_t size = 0;
    for (TopicStream::Pieces part : {data1, data2}) {
        for (std::string_view piece : part) {
            size += piece.size();
        }
    }
    batch.Reserve(size);
    char* to = batch.Bytes.get() + batch.Size;
    added.At1 = batch.Size;
    for (std::string_view piece : data1) {
        std::memcpy(to, piece.data(), piece.size());
        to += piece.size();
    }
    added.Size1 = static_cast<std::size_t>(to - batch.Bytes.get()) - added.At1;
    added.At2 = added.At1 + added.Size1;
    for (std::string_view piece : data2) {
        std::memcpy(to, piece.data(), piece.size());
        to += piece.size();
    }
    added.Size2 = size - added.Size1;
    batch.Size += size;
    // Checked after adding, so a batch may pass kBatchBytes by its last record.
    if (batch.Size >= kBatchBytes || batch.Ops.size() >= kBatchOps) {
        Hand(false);
    }
}

std::uint32_t TopicQueue::AddTopic(const std::string& title, const std::vector<std::string>& macros) {
    // Numbered here because the stream numbers topics in the same call order, and the caller needs
    // the number before the worker runs.
    const std::uint32_t topic = FTopics++;
    TopicStream::TopicText(title, macros, FText);
    if (!FThreaded) {
        FStream.AddTopic(FText.data(), FText.size());
        return topic;
    }
    Add(TOp{TKind::Topic, 0, false, 0, topic, 0, 0, 0, 0, 0, 0}, {}, {FText});
    return topic;
}

void TopicQueue::AddText(std::uint8_t type, TopicStream::Pieces data1, TopicStream::Pieces data2,
                         std::uint32_t characters, bool nonScroll) {
    if (!FThreaded) {
        FStream.AddText(type, data1, data2, characters, nonScroll);
        return;
    }
    Add(TOp{TKind::Text, type, nonScroll, characters, 0, 0, 0, 0, 0, 0, 0}, data1, data2);
}

void TopicQueue::SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next) {
    if (!FThreaded) {
        FStream.SetBrowse(topic, previous, next);
        return;
    }
    Add(TOp{TKind::Browse, 0, false, 0, topic, previous, next, 0, 0, 0, 0}, {}, {});
}

void TopicQueue::HintBrowse(std::uint32_t topic, bool forward, std::uint32_t neighbour) {
    if (!FThreaded) {
        FStream.HintBrowse(topic, forward, neighbour);
        return;
    }
    // Run reads the direction back from Type and the neighbour from Previous.
    Add(TOp{TKind::Hint, static_cast<std::uint8_t>(forward ? 1 : 0), false, 0, topic, neighbour, 0, 0, 0, 0, 0}, {},
        {});
}

void TopicQueue::Hand(bool last) {
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate lets a stored failure through at once, and the current batch then stays with
    // the producer.
    FReturn.wait(lock, [this] { return FInFlight < kMaxInFlight || FError; });
    if (FError) {
        std::rethrow_exception(FError);
    }
    FFull.push_back(std::move(FCurrent));
    ++FInFlight;
    FStop = last;
    // A last batch, even an empty one, sets FStop so the worker ends once FFull is drained; no new
    // current batch is made.
    if (!last) {
        if (FFree.empty()) {
            FCurrent = std::make_unique<TBatch>();
        } else {
            FCurrent = std::move(FFree.back());
            FFree.pop_back();
        }
    }
    lock.unlock();
    FWake.notify_one();
}

void TopicQueue::Run(TBatch& batch) {
    const char* bytes = batch.Bytes.get();
    for (const TOp& op : batch.Ops) {
        switch (op.Kind) {
        case TKind::Topic:
            FStream.AddTopic(bytes + op.At2, op.Size2);
            break;
        case TKind::Text:
            FStream.AddText(op.Type, bytes + op.At1, op.Size1, bytes + op.At2, op.Size2, op.Characters, op.NonScroll);
            break;
        case TKind::Browse:
            FStream.SetBrowse(op.Topic, op.Previous, op.Next);
            break;
        case TKind::Hint:
            FStream.HintBrowse(op.Topic, op.Type != 0, op.Previous);
            break;
        }
    }
}

void TopicQueue::Worker() {
    bool failed = false;
    for (;;) {
        std::unique_ptr<TBatch> batch;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait(lock, [this] { return !FFull.empty() || FStop; });
            if (FAbort || (FFull.empty() && FStop)) {
                break;
            }
            batch = std::move(FFull.front());
            FFull.pop_front();
        }
        // After a failure, later batches are not run but are still emptied and returned to FFree.
        if (!failed) {
            try {
                Run(*batch);
            } catch (...) {
                failed = true;
                std::lock_guard<std::mutex> lock(FLock);
                FError = std::current_exception();
            }
        }
        batch->Size = 0;
        batch->Ops.clear();
        {
            std::lock_guard<std::mutex> lock(FLock);
            FFree.push_back(std::move(batch));
            --FInFlight;
        }
        FReturn.notify_one();
    }
    std::lock_guard<std::mutex> lock(FLock);
    // The stream is finished on this thread only when every batch ran and no abort came. Its
    // failure waits in FError for Finish to raise after the join.
    if (!failed && !FAbort) {
        try {
            FStream.Finish();
        } catch (...) {
            FError = std::current_exception();
        }
    }
}

void TopicQueue::Finish() {
    if (FFinished) {
        return;
    }
    FFinished = true;
    if (!FThreaded) {
        FStream.Finish();
        return;
    }
    Hand(true);
    FThread.join();
    if (FError) {
        std::rethrow_exception(FError);
    }
}
