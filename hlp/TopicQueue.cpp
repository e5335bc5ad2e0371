#include "hlp/TopicQueue.h"

namespace {

constexpr std::size_t kBatchBytes = 128 * 1024;
constexpr std::size_t kBatchOps = 4096;
constexpr std::size_t kMaxInFlight = 8;

} // namespace

TopicQueue::TopicQueue(HlpFileSystem& fs, bool compressed, bool threaded)
    : FStream(fs, compressed), FThreaded(threaded && std::thread::hardware_concurrency() > 1) {
    if (FThreaded) {
        FCurrent = std::make_unique<TBatch>();
        FThread = std::thread(&TopicQueue::Worker, this);
    }
}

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

void TopicQueue::Add(const TOp& op, const std::string* data1, const std::string* data2) {
    TBatch& batch = *FCurrent;
    TOp& added = batch.Ops.emplace_back(op);
    if (data1) {
        added.At1 = batch.Bytes.size();
        added.Size1 = data1->size();
        batch.Bytes += *data1;
    }
    if (data2) {
        added.At2 = batch.Bytes.size();
        added.Size2 = data2->size();
        batch.Bytes += *data2;
    }
    if (batch.Bytes.size() >= kBatchBytes || batch.Ops.size() >= kBatchOps) {
        Hand(false);
    }
}

std::uint32_t TopicQueue::AddTopic(const std::string& title, const std::vector<std::string>& macros) {
    const std::uint32_t topic = FTopics++;
    TopicStream::TopicText(title, macros, FText);
    if (!FThreaded) {
        FStream.AddTopic(FText.data(), FText.size());
        return topic;
    }
    Add(TOp{TKind::Topic, 0, false, 0, topic, 0, 0, 0, 0, 0, 0}, nullptr, &FText);
    return topic;
}

void TopicQueue::AddText(std::uint8_t type, const std::string& data1, const std::string& data2,
                         std::uint32_t characters, bool nonScroll) {
    if (!FThreaded) {
        FStream.AddText(type, data1, data2, characters, nonScroll);
        return;
    }
    Add(TOp{TKind::Text, type, nonScroll, characters, 0, 0, 0, 0, 0, 0, 0}, &data1, &data2);
}

void TopicQueue::SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next) {
    if (!FThreaded) {
        FStream.SetBrowse(topic, previous, next);
        return;
    }
    Add(TOp{TKind::Browse, 0, false, 0, topic, previous, next, 0, 0, 0, 0}, nullptr, nullptr);
}

void TopicQueue::Hand(bool last) {
    std::unique_lock<std::mutex> lock(FLock);
    FReturn.wait(lock, [this] { return FInFlight < kMaxInFlight || FError; });
    if (FError) {
        std::rethrow_exception(FError);
    }
    FFull.push_back(std::move(FCurrent));
    ++FInFlight;
    FStop = last;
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
    const char* bytes = batch.Bytes.data();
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
        if (!failed) {
            try {
                Run(*batch);
            } catch (...) {
                failed = true;
                std::lock_guard<std::mutex> lock(FLock);
                FError = std::current_exception();
            }
        }
        batch->Bytes.clear();
        batch->Ops.clear();
        {
            std::lock_guard<std::mutex> lock(FLock);
            FFree.push_back(std::move(batch));
            --FInFlight;
        }
        FReturn.notify_one();
    }
    std::lock_guard<std::mutex> lock(FLock);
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
