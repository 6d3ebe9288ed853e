// The bottom app layer including the windows.
#include "windows/pelorin_form.h"
