// TarvekInstrument, the Tango device server of the instruments of one machine: classes
// TarvekInstrument (one device per instrument) and TarvekBus (one device per machine). Started
// as every Tango server: `TarvekInstrument INSTANCE` with TANGO_HOST, or with `-file=...` or
// `-nodb -dlist ...`; `-?` lists the instances, `--help` and `--version` say what it is.
#include <cstring>
#include <iostream>

#include <tango.h>

#include "tools/tango/server/tarvek_bus.h"
#include "tools/tango/server/tarvek_instrument_class.h"

// Tango asks the server for its classes through this member, which each server defines and
// the Tango library calls: it must stay visible although the build hides symbols by default.
__attribute__((visibility("default"))) void Tango::DServer::class_factory() {
    // Without a database, Tango gives the devices of -dlist to the class added last: the
    // instruments; the bus device is then named by its class (TarvekBusClass).
    add_class(tarvek::tango::TarvekBusClass::init("TarvekBus"));
    add_class(tarvek::tango::TarvekInstrumentClass::init("TarvekInstrument"));
}

#ifndef TARVEK_VERSION
#define TARVEK_VERSION ""
#endif

namespace {

constexpr const char* kUsage =
    "Usage: TarvekInstrument INSTANCE [Tango options]\n"
    "       TarvekInstrument INSTANCE -file=DATABASE_FILE [-ORBendPoint giop:tcp:HOST:PORT]\n"
    "       TarvekInstrument INSTANCE -nodb -dlist DEVICE,... [-ORBendPoint giop:tcp:HOST:PORT]\n"
    "       TarvekInstrument -?          the instances the database knows\n"
    "       TarvekInstrument --help | --version\n"
    "The Tango device server of Tarvek: class TarvekInstrument, a device per instrument (its\n"
    "registers as attributes, its commands, bulk data and events, a State that follows\n"
    "unplug and replug), and class TarvekBus, a device per machine (the instruments\n"
    "connected now). The database is TANGO_HOST's unless -file or -nodb says otherwise.\n"
    "\n"
    "Environment: TANGO_HOST, TARVEK_SIMULATION (a simulated-bus file),\n"
    "TARVEK_MACHINE_REGISTRY (the logical names).\n"
    "Guide: " TARVEK_TANGO_GUIDE "\n";

}  // namespace

int main(int argc, char* argv[]) {
    // Tango's own options start with one dash; these are the programs' common two.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "TarvekInstrument " << TARVEK_VERSION << " (Tango " << Tango::TgLibVers
                  << ")\n";
        return 0;
    }
    try {
        Tango::Util* util = Tango::Util::init(argc, argv);
        util->server_init();
        std::cout << "Ready to accept request" << std::endl;
        util->server_run();
        Tango::Util::instance()->server_cleanup();
    } catch (const std::bad_alloc&) {
        std::cerr << "TarvekInstrument: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception& failure) {
        Tango::Except::print_exception(failure);
        return 1;
    }
    return 0;
}
