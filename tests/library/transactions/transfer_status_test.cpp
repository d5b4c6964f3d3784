// Catches a transfer step that maps a transport status to the wrong library status: an
// instrument that is gone reported as a system error (or the reverse), a write's time-out that
// does not leave the decision to the completion event, a read's failure that is not a time-out,
// a missing bulk OUT endpoint not named, and a lost turn reported as the wrong transport status.
#include "library/transactions/transfer_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "library/transactions/register_transactions.h"
#include "platform/debug_log.h"
#include "tests/library/transactions/scripted_session.h"
#include "tests/registry/temp_folder.h"

namespace tarvek {
namespace {

using S = TransferStep;
namespace t = transport;

struct MappingCase {
    TransferStep step;
    t::TransportStatus transport;
    ZtStatus expected;
};

std::string caseName(const MappingCase& c) {
    std::string name = transferStepName(c.step);
    name += "_0x";
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(c.transport));
    name += hex;
    for (char& ch : name) {
        if (ch == ' ') {
            ch = '_';
        }
    }
    return name;
}

class TransferStatusTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(TransferStatusTest, EachStepMapsTheTransportStatusAsItsCallersArePromised) {
    const MappingCase& c = GetParam();
    EXPECT_EQ(libraryStatusOf(c.step, c.transport), c.expected);
}

constexpr ZtStatus OK = ZT_SUCCESS;
constexpr ZtStatus GONE = ZT_ERROR_DEVICE_DISCONNECTED;
constexpr ZtStatus SYS = ZT_ERROR_SYSTEM_ERROR;
constexpr ZtStatus TIME = ZT_ERROR_TIMEOUT;
constexpr ZtStatus NO_EP = ZT_ERROR_NO_BULK_ENDPOINT;

// One row per step and transport status: success, time-out, the four that mean "gone", a
// stall, a missing endpoint, a bound endpoint and a general failure.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, TransferStatusTest,
    ::testing::Values(
        MappingCase{S::RegisterRead, t::TRANSPORT_SUCCESS, OK},
        MappingCase{S::RegisterRead, t::TRANSPORT_TIMEOUT, SYS},
        MappingCase{S::RegisterRead, t::TRANSPORT_NOT_PRESENT, GONE},
        MappingCase{S::RegisterRead, t::TRANSPORT_NO_RESPONSE, SYS},  // not retried: one unanswered read
        MappingCase{S::RegisterRead, t::TRANSPORT_STALL, SYS},
        MappingCase{S::RegisterRead, t::TRANSPORT_FAILURE, SYS},

        MappingCase{S::RegisterWrite, t::TRANSPORT_SUCCESS, OK},
        MappingCase{S::RegisterWrite, t::TRANSPORT_TIMEOUT, OK},  // the completion event decides
        MappingCase{S::RegisterWrite, t::TRANSPORT_NOT_PRESENT, GONE},
        MappingCase{S::RegisterWrite, t::TRANSPORT_NO_RESPONSE, GONE},
        MappingCase{S::RegisterWrite, t::TRANSPORT_STALL, SYS},
        MappingCase{S::RegisterWrite, t::TRANSPORT_FAILURE, SYS},

        MappingCase{S::DescriptorRead, t::TRANSPORT_SUCCESS, OK},
        MappingCase{S::DescriptorRead, t::TRANSPORT_NOT_PRESENT, GONE},
        MappingCase{S::DescriptorRead, t::TRANSPORT_NO_RESPONSE, GONE},
        MappingCase{S::DescriptorRead, t::TRANSPORT_NOT_FOUND, GONE},
        MappingCase{S::DescriptorRead, t::TRANSPORT_NO_INSTANCE, GONE},
        MappingCase{S::DescriptorRead, t::TRANSPORT_NOT_OPEN, SYS},
        MappingCase{S::DescriptorRead, t::TRANSPORT_STALL, SYS},
        MappingCase{S::DescriptorRead, t::TRANSPORT_TIMEOUT, SYS},

        MappingCase{S::BulkOutBind, t::TRANSPORT_SUCCESS, OK},
        MappingCase{S::BulkOutBind, t::TRANSPORT_NO_PIPE, NO_EP},
        MappingCase{S::BulkOutBind, t::TRANSPORT_NOT_PRESENT, GONE},
        MappingCase{S::BulkOutBind, t::TRANSPORT_PIPE_BOUND, SYS},
        MappingCase{S::BulkOutBind, t::TRANSPORT_NOT_OPEN, SYS},
        MappingCase{S::BulkOutBind, t::TRANSPORT_FAILURE, SYS},

        MappingCase{S::BulkInBind, t::TRANSPORT_SUCCESS, OK},
        MappingCase{S::BulkInBind, t::TRANSPORT_NO_PIPE, SYS},  // a read has always failed so
        MappingCase{S::BulkInBind, t::TRANSPORT_NOT_PRESENT, GONE},
        MappingCase{S::BulkInBind, t::TRANSPORT_PIPE_BOUND, SYS},
        MappingCase{S::BulkInBind, t::TRANSPORT_FAILURE, SYS},

        MappingCase{S::BulkWrite, t::TRANSPORT_SUCCESS, OK},
        MappingCase{S::BulkWrite, t::TRANSPORT_TIMEOUT, TIME},
        MappingCase{S::BulkWrite, t::TRANSPORT_NOT_PRESENT, SYS},
        MappingCase{S::BulkWrite, t::TRANSPORT_STALL, SYS},
        MappingCase{S::BulkWrite, t::TRANSPORT_FAILURE, SYS},

        MappingCase{S::BulkRead, t::TRANSPORT_SUCCESS, OK},
        MappingCase{S::BulkRead, t::TRANSPORT_TIMEOUT, TIME},
        MappingCase{S::BulkRead, t::TRANSPORT_NOT_PRESENT, TIME},  // any failed read: no reply came
        MappingCase{S::BulkRead, t::TRANSPORT_STALL, TIME},
        MappingCase{S::BulkRead, t::TRANSPORT_FAILURE, TIME},

        MappingCase{S::InterruptPoll, t::TRANSPORT_SUCCESS, OK},
        MappingCase{S::InterruptPoll, t::TRANSPORT_TIMEOUT, TIME},
        MappingCase{S::InterruptPoll, t::TRANSPORT_NOT_PRESENT, SYS},
        MappingCase{S::InterruptPoll, t::TRANSPORT_PIPE_BOUND, SYS},
        MappingCase{S::InterruptPoll, t::TRANSPORT_STALL, SYS},
        MappingCase{S::InterruptPoll, t::TRANSPORT_FAILURE, SYS}),
    [](const ::testing::TestParamInfo<MappingCase>& row) { return caseName(row.param); });
// clang-format on

TEST(TransferStatus, TheFourStatusesOfAGoneInstrument) {
    for (const t::TransportStatus gone : {t::TRANSPORT_NOT_PRESENT, t::TRANSPORT_NO_RESPONSE,
                                          t::TRANSPORT_NOT_FOUND, t::TRANSPORT_NO_INSTANCE}) {
        EXPECT_TRUE(meansInstrumentGone(gone)) << std::hex << gone;
    }
    for (const t::TransportStatus other :
         {t::TRANSPORT_SUCCESS, t::TRANSPORT_TIMEOUT, t::TRANSPORT_STALL, t::TRANSPORT_NO_PIPE,
          t::TRANSPORT_NOT_OPEN, t::TRANSPORT_GAVE_WAY, t::TRANSPORT_FAILURE}) {
        EXPECT_FALSE(meansInstrumentGone(other)) << std::hex << other;
    }
}

TEST(TransferStatus, ALostTurnAnswersAsTheReadWouldHaveFailed) {
    EXPECT_EQ(transportStatusOfLostTurn(ZT_ERROR_TIMEOUT), t::TRANSPORT_TIMEOUT);
    EXPECT_EQ(transportStatusOfLostTurn(ZT_ERROR_DEVICE_DISCONNECTED), t::TRANSPORT_NOT_PRESENT);
    EXPECT_EQ(transportStatusOfLostTurn(ZT_ERROR_SYSTEM_ERROR), t::TRANSPORT_FAILURE);
    // A poll whose turn ran out of time while it gave way still ends with a time-out.
    EXPECT_EQ(libraryStatusOf(S::InterruptPoll, transportStatusOfLostTurn(ZT_ERROR_TIMEOUT)),
              ZT_ERROR_TIMEOUT);
}

// A step's failure reaches the log as the step, both statuses and whether the instrument is
// gone; below the transactions category's level, nothing is written.
TEST(TransferStatus, AFailedStepIsLoggedUnderTransactions) {
    registry::test::TempFolder folder;
    const std::string file = (folder / "debug.log").string();
    {
        ASSERT_EQ(platform::configureDebugLog("transactions:warn,sharing:debug", file.c_str()), "");
        testing::ScriptedSession s;
        s.device->inReplies.push_back({t::TRANSPORT_NOT_PRESENT, {}});
        uint8_t out[2] = {};
        EXPECT_EQ(getRegister(s.port, s.handle, 0x10, 0, out, 2), ZT_ERROR_DEVICE_DISCONNECTED);
    }
    {
        ASSERT_EQ(platform::configureDebugLog("transactions:info", file.c_str()), "");
        testing::ScriptedSession s;
        s.device->inReplies.push_back({t::TRANSPORT_NOT_PRESENT, {}});
        uint8_t out[2] = {};
        EXPECT_EQ(getRegister(s.port, s.handle, 0x10, 0, out, 2), ZT_ERROR_DEVICE_DISCONNECTED);
    }
    static_cast<void>(platform::configureDebugLog(nullptr, nullptr));
    const std::string text = registry::test::readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("transactions info: register read: transport status 0xE000100A gives "
                        "0xBFFF003E (instrument gone)\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace tarvek
