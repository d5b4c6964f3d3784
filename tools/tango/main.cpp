// TarvekInstrument, the Tango device server of the instruments of one machine: classes
// TarvekInstrument (one device per instrument) and TarvekBus (one device per machine). Started
// as every Tango server: `TarvekInstrument INSTANCE` with TANGO_HOST, or with `-file=...` or
// `-nodb -dlist ...`; `-?` lists the instances.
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

int main(int argc, char* argv[]) {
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
