#include <kestro/alarm_condition.h>
