#pragma once
// CoreGraphics geometry: points, sizes, rectangles and 2-D affine transforms, y pointing down
// as on the screen, so a positive angle turns clockwise.

#include <cmath>

namespace cg {

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0, y = 0;
};
struct CGSize {
    CGFloat width = 0, height = 0;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{{x, y}, {width, height}};
}
inline bool operator==(const CGPoint &a, const CGPoint &b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(const CGSize &a, const CGSize &b) {
    return a.width == b.width && a.height == b.height;
}
inline bool operator==(const CGRect &a, const CGRect &b) {
    return a.origin == b.origin && a.size == b.size;
}

// x' = a x + c y + tx, y' = b x + d y + ty.
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
inline bool operator==(const CGAffineTransform &p, const CGAffineTransform &q) {
    return p.a == q.a && p.b == q.b && p.c == q.c && p.d == q.d && p.tx == q.tx && p.ty == q.ty;
}

constexpr CGAffineTransform CGAffineTransformIdentity{};

inline CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) {
    return {1, 0, 0, 1, tx, ty};
}
inline CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) {
    return {sx, 0, 0, sy, 0, 0};
}
inline CGAffineTransform CGAffineTransformMakeRotation(CGFloat radians) {
    CGFloat c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// Whole quarter turns come out exact, so that turned pictures land on whole pixels.
inline CGAffineTransform rotationByDegrees(double degrees) {
    double turns = degrees / 90.0;
    if (turns == std::floor(turns)) {
        static const CGFloat cosines[4] = {1, 0, -1, 0};
        long quarter = static_cast<long>(std::fmod(turns, 4.0));
        if (quarter < 0) quarter += 4;
        CGFloat c = cosines[quarter], s = cosines[(quarter + 3) % 4];
        return {c, s, -s, c, 0, 0};
    }
    return CGAffineTransformMakeRotation(degrees * M_PI / 180.0);
}

// The transform that applies t first, then u.
inline CGAffineTransform CGAffineTransformConcat(const CGAffineTransform &t, const CGAffineTransform &u) {
    return {t.a * u.a + t.b * u.c, t.a * u.b + t.b * u.d,          t.c * u.a + t.d * u.c,
            t.c * u.b + t.d * u.d, t.tx * u.a + t.ty * u.c + u.tx, t.tx * u.b + t.ty * u.d + u.ty};
}

inline CGAffineTransform CGAffineTransformInvert(const CGAffineTransform &t) {
    CGFloat det = t.a * t.d - t.b * t.c;
    if (det == 0) return t;  // as the platform does for a singular transform
    CGFloat a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
    return {a, b, c, d, -(t.tx * a + t.ty * c), -(t.tx * b + t.ty * d)};
}

inline CGPoint CGPointApplyAffineTransform(const CGPoint &p, const CGAffineTransform &t) {
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

inline bool CGAffineTransformIsIdentity(const CGAffineTransform &t) {
    return t == CGAffineTransformIdentity;
}

}  // namespace cg
