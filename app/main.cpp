#include "app/palisor_app.h"
#include "app/stop_requests.h"
#include "serial/std_streams.h"

int main(int argc, char** argv)
{
    // First: a stop request that comes while the program starts waits for
    // the window instead of killing the process on the spot.
    StopRequests stopRequests;
    KeepStandardStreamsOffPorts();
    return g_app.InitInstance(argc, argv, stopRequests);
}
