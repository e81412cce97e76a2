// The teacher: a stump-based Haar cascade in the XML storage format of
// Debian's opencv-data package, evaluated by our own code in its own
// semantics, used only to label training windows. Each feature is a weighted
// sum of rectangle sums; a stump compares it with its threshold times the
// window's contrast norm (the inner 22 x 22 area times the standard
// deviation of its pixels), so the cascade does not depend on contrast; a
// stage passes when its summed leaves reach the stage threshold.
#ifndef FACE_TRAINING_TEACHER_HPP
#define FACE_TRAINING_TEACHER_HPP

#include "FaceTrainingWindows.hpp"

#include <string>
#include <vector>

namespace FaceTraining {

struct TeacherRect {
    int X, Y, W, H;
    double Weight;
};

struct TeacherStump {
    int Feature;
    double Threshold, Left, Right;
};

struct TeacherStage {
    double Threshold;
    std::vector<TeacherStump> Stumps;
};

class Teacher {
public:
    // Reads the cascade file. False with a message when it is not a 24 x 24
    // stump cascade of upright Haar features.
    bool Load(const std::string &path, std::string *pError);

    const std::vector<TeacherStage> &Stages() const { return m_stages; }
    const std::vector<std::vector<TeacherRect>> &Features() const { return m_features; }
    // The comment block at the top of the file (its licence notice).
    const std::string &Notice() const { return m_notice; }

    struct Result {
        int StagesPassed = 0;
        bool Accepted = false;
        double Margin = 0;  // the last evaluated stage's sum minus its threshold
    };
    // The cascade on one 24 x 24 window at scale 1.
    Result Evaluate(const Window &window) const;

    // The per-window data the stumps compare: the contrast norm and each
    // feature's weighted rectangle sum. Stump k takes its left leaf when
    // Sum(feature) < threshold * Norm.
    struct Values {
        double Norm = 1;
        std::vector<double> Sums;  // one per feature
    };
    void Compute(const Window &window, Values *pValues) const;

    // The window's integral images and norm, for reading single features.
    struct Prepared {
        double Sum[(kWindow + 1) * (kWindow + 1)];
        double Norm = 1;
    };
    void Prepare(const Window &window, Prepared *pPrepared) const;
    // Whether stump `t` takes its left leaf on a prepared window.
    bool GoesLeft(const Prepared &p, const TeacherStump &t) const;

private:
    std::vector<TeacherStage> m_stages;
    std::vector<std::vector<TeacherRect>> m_features;
    std::string m_notice;
};

}  // namespace FaceTraining

#endif
