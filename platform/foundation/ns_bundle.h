#pragma once
// NSBundle: the application's resources. The main bundle's folder is $TOVIMAR_BUNDLE, else
// the images folder the build made.

#include <string>

namespace ns {

class NSBundle {
  public:
    static NSBundle *mainBundle();
    const std::string &resourcePath() const { return path_; }
    // The resource's path ("name.type"), or "" when it does not exist.
    std::string pathForResource_ofType(const std::string &name, const std::string &type) const;
    // Moves the bundle (tests).
    void setResourcePath(const std::string &path) { path_ = path; }

  private:
    NSBundle();
    std::string path_;
};

// NSLog: a line on the console (standard error), and to the sink tests install.
void NSLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void setNSLogSink(void (*sink)(const std::string &line));

}  // namespace ns
