// The process-wide notification ports (see notification_ports.h).
#include "handlers/notifications/notification_ports.h"

namespace handlers::notifications {

NotificationPorts& notification_ports() {
    static NotificationPorts ports;
    return ports;
}

}  // namespace handlers::notifications
