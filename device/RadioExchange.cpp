/*
 * Turns an exchange outcome into a string literal, which the caller may keep and must not free.
 */
#include "device/RadioExchange.h"

namespace tandrel::device {

const char* WirelessOutcomeName(TWirelessOutcome outcome) {
    switch (outcome) {
    case TWirelessOutcome::None:
        return "no exchange";
    case TWirelessOutcome::Ok:
        return "ok";
    case TWirelessOutcome::SendFailed:
        return "request not sent";
    case TWirelessOutcome::NoAck:
        return "no acknowledgement";
    case TWirelessOutcome::AckRefused:
        return "refused by the station";
    case TWirelessOutcome::NoConfirmation:
        return "no data confirmation";
    case TWirelessOutcome::NotDelivered:
        return "not delivered";
    case TWirelessOutcome::NoReply:
        return "no reply";
    case TWirelessOutcome::ForeignReply:
        return "foreign reply";
    }
    // Reached only by a value outside the enumerators, such as 9 cast to the type; with no default
    // label, compilers can warn when a new outcome lacks its case.
    return "unknown";
}

} // namespace tandrel::device
