// The fake instrument of the programs' tests.
#include "tests/common/fake_instrument.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tarvek::tools::testing {

// Values are keyed by the pair of register id and channel, so one id holds a separate value on
// each channel. A later call for the same pair replaces the bytes. getRegister copies out at most
// the size its caller asks for.
void FakeInstrument::setRegister(int32_t regId, int32_t channel, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    registers_[{regId, channel}] = std::move(bytes);
}

// getRegister looks up this map before the stored values, so the chosen status wins on every
// channel of that id. No call here clears an entry, so the id keeps failing.
void FakeInstrument::failRead(int32_t regId, ZtStatus status) {
    std::lock_guard lock(mutex_);
    failing_[regId] = status;
}

// Unplugging keeps kHandle valid: check then answers ZT_ERROR_DEVICE_DISCONNECTED, and setting it
// true again makes the same handle work with no new open. deviceCount reports 1 or 0 from this
// flag.
void FakeInstrument::setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
}

void FakeInstrument::setOpenable(bool openable) {
    std::lock_guard lock(mutex_);
    openable_ = openable;
}

void FakeInstrument::setOpenFailure(ZtStatus status) {
    std::lock_guard lock(mutex_);
    openFailure_ = status;
}

// Events come out in the order they were queued: handleEvent takes the front, and flushEventQueue
// drops all of them.
void FakeInstrument::queueEvent(FakeEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

// This one status answers setRegister, sendCommand and writeData alike. For setRegister a negative
// status also keeps the bytes from being stored, though the call is still recorded.
void FakeInstrument::setWriteResult(ZtStatus status) {
    std::lock_guard lock(mutex_);
    writeResult_ = status;
}

void FakeInstrument::setWriteDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    writeDelay_ = delay;
}

void FakeInstrument::setStatusWord(ZtStatus word) {
    std::lock_guard lock(mutex_);
    statusWord_ = word;
}

void FakeInstrument::queueReply(int32_t classId, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    replies_[classId].push_back(std::move(bytes));
}

// Each accessor returns a copy taken under the lock, so a test gets a snapshot while the worker
// thread keeps appending.
std::vector<int32_t> FakeInstrument::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<DataWrite> FakeInstrument::dataWrites() const {
    std::lock_guard lock(mutex_);
    return dataWrites_;
}

int FakeInstrument::dataReads() const {
    std::lock_guard lock(mutex_);
    return dataReads_;
}

int FakeInstrument::flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

int32_t FakeInstrument::attribute(int32_t attribute) const {
    std::lock_guard lock(mutex_);
    const auto found = attributes_.find(attribute);
    return found != attributes_.end() ? found->second : -1;
}

std::vector<WriteCall> FakeInstrument::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int FakeInstrument::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int FakeInstrument::closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

std::vector<int32_t> FakeInstrument::readOrder() const {
    std::lock_guard lock(mutex_);
    return readOrder_;
}

// Answers whether or not a device was opened; the count follows only present_.
int FakeInstrument::deviceCount() {
    std::lock_guard lock(mutex_);
    return present_ ? 1 : 0;
}

// Takes no lock because it reads no shared state: the identity is fixed. Any index but 0 fails,
// even while unplugged.
ZtStatus FakeInstrument::deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                                    int32_t* serialNumber, int32_t* modelSerialNumber) {
    if (index != 0) {
        return ZT_ERROR_PARAMETER1;
    }
    *vendorId = 0x5C1B;
    *productId = 0x21;
    *serialNumber = 4711;
    *modelSerialNumber = 0;
    return ZT_SUCCESS;
}

// opens_ counts every attempt, failed ones included. The resource text is ignored.
ZtStatus FakeInstrument::openDevice(const char* /*resourceName*/, int32_t* deviceHandle) {
    std::lock_guard lock(mutex_);
    ++opens_;
    if (!present_ || !openable_) {
        return openFailure_;
    }
    *deviceHandle = kHandle;
    return ZT_SUCCESS;
}

// The close is counted even for a wrong handle. present_ is not changed, so kHandle keeps working
// afterwards.
ZtStatus FakeInstrument::closeDevice(int32_t deviceHandle) {
    std::lock_guard lock(mutex_);
    ++closes_;
    return deviceHandle == kHandle ? ZT_SUCCESS : ZT_ERROR_INVALID_OBJECT;
}

// Callers hold mutex_ when they call this. The handle is tested before presence, so a wrong handle
// reads as invalid even while unplugged.
ZtStatus FakeInstrument::check(int32_t deviceHandle) const {
    if (deviceHandle != kHandle) {
        return ZT_ERROR_INVALID_OBJECT;
    }
    return present_ ? ZT_SUCCESS : ZT_ERROR_DEVICE_DISCONNECTED;
}

// The resource name is always kResourceName, whatever text opened the session. The caller's buffer
// must hold the string and its terminating zero.
ZtStatus FakeInstrument::getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) {
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    if (attribute == ZT_ATTR_RESOURCE_NAME) {
        std::strcpy(static_cast<char*>(attrState), kResourceName);
        return ZT_SUCCESS;
    }
    if (attribute != ZT_ATTR_MODEL_NAME) {
        return ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED;
    }
    std::strcpy(static_cast<char*>(attrState), "Fake Scope FS-1");
    return ZT_SUCCESS;
}

// Only the time-out and read mode are stored. readData later waits for the stored time-out.
ZtStatus FakeInstrument::setAttribute(int32_t deviceHandle, int32_t attribute, int32_t attrState) {
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    if (attribute != ZT_ATTR_TIMEOUT && attribute != ZT_ATTR_READ_MODE) {
        return ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED;
    }
    attributes_[attribute] = attrState;
    return ZT_SUCCESS;
}

ZtStatus FakeInstrument::getRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                     void* value, int32_t size) {
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    // Recorded before the failure lookup, so readOrder lists failing ids too, but not calls
    // refused by check.
    readOrder_.push_back(regId);
    if (const auto failing = failing_.find(regId); failing != failing_.end()) {
        return failing->second;
    }
    const auto found = registers_.find({regId, channelId});
    if (found == registers_.end()) {
        return ZT_ERROR_SYSTEM_ERROR;  // a stall, as an instrument answers an unknown id
    }
    // Example: 4 bytes stored and size 2 copies 2 and returns 2; 1 byte stored and size 4 returns
    // 1 and leaves the rest of the buffer untouched. A positive return is the byte count.
    const auto count = std::min(found->second.size(), static_cast<std::size_t>(size));
    std::memcpy(value, found->second.data(), count);
    return static_cast<ZtStatus>(count);
}

ZtStatus FakeInstrument::setRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                     const void* value, int32_t size) {
    // The delay is read under the lock, then the sleep runs without it.
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        delay = writeDelay_;
    }
    std::this_thread::sleep_for(delay);  // without the lock: the test goes on meanwhile
    // Handle and presence are checked after the delay, so an unplug during the wait makes this
    // write fail as disconnected.
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    const auto* bytes = static_cast<const uint8_t*>(value);
    // Every write that passes check is recorded with its own copy of the bytes, even when
    // writeResult_ is a failure.
    writes_.push_back(WriteCall{regId, channelId, std::vector<uint8_t>(bytes, bytes + size)});
    // Stores only on success, so a read after a failed write still sees the old value.
    if (writeResult_ >= 0) {
        registers_[{regId, channelId}] = writes_.back().bytes;
    }
    return writeResult_;
}

ZtStatus FakeInstrument::handleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                                     int32_t* wParam) {
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    // On an empty queue the out-parameters are left as they were.
    if (events_.empty()) {
        return ZT_ERROR_QUEUE_EMPTY;
    }
    *eventId = events_.front().id;
    *lParam = events_.front().value;
    *wParam = events_.front().qualifier;
    events_.pop_front();
    return ZT_SUCCESS;
}

ZtStatus FakeInstrument::flushEventQueue(int32_t deviceHandle) {
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    // Counted only when the handle is valid and the device is present.
    ++flushes_;
    events_.clear();
    return ZT_SUCCESS;
}

ZtStatus FakeInstrument::sendCommand(int32_t deviceHandle, int32_t commandId) {
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    // Recorded even when writeResult_ is a failure, so a test can see what the caller attempted.
    commands_.push_back(commandId);
    return writeResult_;
}

ZtStatus FakeInstrument::getStatus(int32_t deviceHandle) {
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    // The word is returned as the status itself, so a negative word reads to the caller as a
    // failure.
    return statusWord_;
}

ZtStatus FakeInstrument::readData(int32_t deviceHandle, int32_t classId, void* buffer,
                                  int32_t size) {
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard lock(mutex_);
        if (const ZtStatus status = check(deviceHandle); status < 0) {
            return status;
        }
        // Timed-out reads are counted too.
        ++dataReads_;
        // operator[] creates an empty queue for a class that never had one, which then reads as a
        // time-out.
        auto& replies = replies_[classId];
        if (!replies.empty()) {
            const std::vector<uint8_t> reply = std::move(replies.front());
            replies.pop_front();
            const auto count = std::min(reply.size(), static_cast<std::size_t>(size));
            std::memcpy(buffer, reply.data(), count);
            return static_cast<ZtStatus>(count);
        }
        // Example: after setAttribute sets ZT_ATTR_TIMEOUT to 250, a read with nothing queued
        // sleeps 250 ms and returns ZT_ERROR_TIMEOUT. With no time-out set it returns at once.
        const auto timeout = attributes_.find(ZT_ATTR_TIMEOUT);
        wait = std::chrono::milliseconds(timeout != attributes_.end() ? timeout->second : 0);
    }
    std::this_thread::sleep_for(wait);  // without the lock: the test goes on meanwhile
    return ZT_ERROR_TIMEOUT;
}

ZtStatus FakeInstrument::writeData(int32_t deviceHandle, int32_t classId, const void* buffer,
                                   int32_t size) {
    std::lock_guard lock(mutex_);
    if (const ZtStatus status = check(deviceHandle); status < 0) {
        return status;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The bytes are copied, so the record outlives the caller's buffer.
    dataWrites_.push_back(DataWrite{classId, std::vector<uint8_t>(bytes, bytes + size)});
    return writeResult_;
}

std::string FakeInstrument::errorText(ZtStatus status) {
    return status == ZT_ERROR_DEVICE_DISCONNECTED ? "Device disconnected." : "Some failure.";
}

}  // namespace tarvek::tools::testing
