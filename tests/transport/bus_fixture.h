// A simulated bus over a bus file in a private temporary folder, with a virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "library/transport/simulated/simulated_bus.h"
#include "platform/clock.h"

namespace tarvek::transport::simulated {

class BusFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvek-bus-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        file_ = folder_ / "bus.yaml";
    }

    void TearDown() override {
        bus_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Replaces the file at once, as editors do: a reader never sees half of it.
    void writeBusFile(const std::string& text) {
        const auto temporary = folder_ / ".bus.yaml.new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << text;
        }
        std::filesystem::rename(temporary, file_);
    }

    SimulatedBus& makeBus(const std::string& text) {
        writeBusFile(text);
        bus_ = std::make_shared<SimulatedBus>(file_, clock_);
        return *bus_;
    }

    std::unique_ptr<UsbDevice> openDevice(int number) {
        auto list = bus_->buildDeviceInterfaceList();
        auto device = bus_->createDevice();
        EXPECT_EQ(device->open(number, list.get()), TRANSPORT_SUCCESS);
        return device;
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<SimulatedBus> bus_;
};

}  // namespace tarvek::transport::simulated
