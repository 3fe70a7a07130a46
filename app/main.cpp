#include "app/palisor_app.h"
#include "serial/std_streams.h"

int main(int argc, char** argv)
{
    KeepStandardStreamsOffPorts();
    return g_app.InitInstance(argc, argv);
}
