// The reference responder: a minimal libmodbus RTU server on one serial
// device. Usage: palisor_bench_modbus_server <device> <unit> <registers>
// It answers read-holding-register requests for its unit until killed.
#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s device unit registers\n", argv[0]);
        return 2;
    }
    const int unit = std::atoi(argv[2]);
    const int registers = std::atoi(argv[3]);
    std::unique_ptr<modbus_t, void (*)(modbus_t*)> ctx(modbus_new_rtu(argv[1], 9600, 'N', 8, 1), modbus_free);
    if (!ctx || modbus_set_slave(ctx.get(), unit) != 0 || modbus_connect(ctx.get()) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t*)> map(
        modbus_mapping_new(0, 0, registers, 0), modbus_mapping_free);
    for (int i = 0; i < registers; ++i)
        map->tab_registers[i] = static_cast<uint16_t>(0x0100 + i);
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int n = modbus_receive(ctx.get(), request);
        if (n > 0)
            modbus_reply(ctx.get(), request, n, map.get());
        else if (n < 0 && errno == EBADF)
            return 1;
    }
}
