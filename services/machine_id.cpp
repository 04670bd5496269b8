/*
 * Reads the first line of /etc/machine-id, or of the file tests set instead. The mutex guards only
 * that path, and a file that cannot be read yields an empty string.
 */
#include "services/machine_id.h"

#include <fstream>
#include <mutex>

namespace kestrel {
namespace {

std::mutex g_mutex;
std::string g_strPathForTests;

}  // namespace

std::string ThisMachineId()
{
    std::string strPath = "/etc/machine-id";
    {
        const std::lock_guard lock(g_mutex);
        if (!g_strPathForTests.empty()) strPath = g_strPathForTests;
    }
    std::ifstream file(strPath);
    std::string strId;
    std::getline(file, strId);
    return strId;
}

void SetMachineIdFileForTests(std::string strPath)
{
    const std::lock_guard lock(g_mutex);
    g_strPathForTests = std::move(strPath);
}

}  // namespace kestrel
