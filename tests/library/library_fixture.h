// A Library of its own over a simulated bus, temporary hives and virtual time, as the loaded
// library would be, but with named mutexes no other test shares.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "library/frame/library.h"
#include "library/transport/simulated/simulated_bus.h"
#include "platform/clock.h"
#include "platform/registry/registry.h"

namespace tarvek::testing {

class LibraryFixture : public ::testing::Test {
  protected:
    LibraryFixture() {
        folder_ =
            std::filesystem::temp_directory_path() /
            ("tarvek-library-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(folder_);
    }

    ~LibraryFixture() override {
        library_.reset();
        bus_.reset();
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path file(const std::string& name) const { return folder_ / name; }

    void writeFile(const std::string& name, const std::string& text) const {
        const auto temporary = file(name + ".new");
        std::ofstream(temporary) << text;
        std::filesystem::rename(temporary, file(name));
    }

    // Starts the library on the bus `yaml` and the machine hive `machineHive` (REGEDIT4), on
    // virtual time unless `clock` is given.
    void start(const std::string& yaml, const std::string& machineHive = "", bool watchBus = false,
               std::shared_ptr<platform::Clock> clock = nullptr) {
        writeFile("bus.yaml", yaml);
        if (!machineHive.empty()) {
            writeFile("machine.reg", machineHive);
        }
        clock_ = std::make_shared<platform::VirtualClock>();
        const std::shared_ptr<platform::Clock> used = clock ? clock : clock_;
        bus_ = std::make_shared<transport::simulated::SimulatedBus>(file("bus.yaml"), used);
        LibraryConfig config;
        config.bus = bus_;
        config.clock = used;
        config.registry =
            std::make_shared<registry::Registry>(file("machine.reg"), file("user.reg"));
        config.mutexPrefix =
            "test-" + std::to_string(getpid()) + "-" + std::to_string(counter()++) + "-";
        config.watchBus = watchBus;
        config_ = config;
        library_ = std::make_unique<Library>(std::move(config));
    }

    // A second library on the same bus, clock and named mutexes, as another program on the
    // machine would load it. Started after start().
    std::unique_ptr<Library> startAnotherProgram() const {
        LibraryConfig config = config_;
        config.watchBus = false;
        return std::make_unique<Library>(std::move(config));
    }

    // Replaces the bus file and lets the bus see the change at once.
    void changeBus(const std::string& yaml) {
        writeFile("bus.yaml", yaml);
        ASSERT_TRUE(bus_->reload().ok());
    }

    int32_t open(const std::string& resource) {
        int32_t handle = 0;
        EXPECT_EQ(library_->openDevice(resource.c_str(), &handle), ZT_SUCCESS) << resource;
        return handle;
    }

    static int& counter() {
        static int value = 0;
        return value;
    }

    std::filesystem::path folder_;
    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<transport::simulated::SimulatedBus> bus_;
    LibraryConfig config_;
    std::unique_ptr<Library> library_;
};

}  // namespace tarvek::testing
