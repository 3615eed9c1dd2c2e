#include <kestro/http_client.h>
