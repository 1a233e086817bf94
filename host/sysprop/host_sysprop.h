// Test control of the system property stand-in.
#pragma once
#include <string>

void HostSetSystemProperty(const std::string& name, const std::string& value);
void HostClearSystemProperties();
