/*
 * Words the pane's lines about a TCP endpoint's connections and edits endpoint text, working only
 * from its arguments.
 */
#include "serial/tcp_clients.h"

std::string ClientGoneLine(const TcpEndpointAddress& address, const std::string& peer)
{
    return address.listen ? address.Text() + ": " + peer + " left; listening on"
                          : address.Text() + ": the connection ended; dialling again";
}

std::string DialFailedLine(const TcpEndpointAddress& address, const std::string& why)
{
    return address.Text() + ": " + why + "; dialling again every second";
}

std::string BoundAddressText(TcpEndpointAddress address, const std::string& bound)
{
    const std::size_t colon = bound.rfind(':');
    address.port = std::stoi(bound.substr(colon + 1));
    address.host = bound.substr(bound[0] == '[' ? 1 : 0, bound[0] == '[' ? colon - 2 : colon);
    return address.Text();
}

std::string WithoutEndpointName(const std::string& device, const std::string& error)
{
    std::string unused;
    const auto address = ParseTcpEndpoint(device, unused);
    const std::string named = address ? address->Text() + ": " : std::string();
    // Only a leading name is cut; an error without it, or one for a device that does not parse,
    // comes back unchanged.
    return !named.empty() && error.compare(0, named.size(), named) == 0 ? error.substr(named.size()) : error;
}
