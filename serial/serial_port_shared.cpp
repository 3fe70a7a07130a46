/*
 * Maps a COM number to its device path and records the line settings before OpenDevice touches any
 * device, so a failure here leaves nothing to release.
 */
#include "serial/serial_port.h"

#include "serial/port_map.h"

// The half of CSerialPort that no system changes.
int CSerialPort::Open(void* owner, int port)
{
    return OpenDevice(owner, port, ComPortPath(port));
}

bool CSerialPort::BeginOpen(void* owner, int port)
{
    m_nPort = port;
    m_lineError.clear();
    if (!m_lineSettings)
        m_lineSettings = ReadLineSettings(m_lineError);
    if (!m_lineSettings)
        return false;
    m_nBaudRate = m_lineSettings->baud;
    m_nParity = m_lineSettings->parity == 'N' ? 0 : m_lineSettings->parity == 'O' ? 1 : 2;
    m_nByteSize = 8;
    // 1 would be one and a half stop bits.
    m_nStopBits = m_lineSettings->stopBits == 1 ? 0 : 2;
    m_burstGap = ConfiguredBurstGap(*m_lineSettings);
    m_pOwner = owner;
    return true;
}
