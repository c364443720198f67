#pragma once
#include "core/FilterDrawTexture.h"
#include "core/FilterSet.h"
#include "tests/support/GLTestContext.h"

#include <memory>

// GL fixture with the shared filters made and published, as the compositor
// does at its GL start, and a 1:1 read-back of any rectangle texture.
class FilterSetTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        filters = std::make_unique<FilterSet>();
        FilterSet::setCurrent(filters.get());
    }
    void TearDown() override
    {
        filters.reset();
        GLTest::TearDown();
    }

    // `texture` (w x h) drawn 1:1; image row y is texture row y.
    QImage showTexture(GLuint texture, int w, int h)
    {
        auto target = GLTestContext::makeTarget(w, h);
        gl->bindTarget(target.get());
        FilterDrawTexture* f = filters->filter.get();
        f->ensure_activated();
        f->vertices = FilterDrawTexture::unitSquare;
        f->texture = texture;
        f->width = w;
        f->height = h;
        f->draw(0);
        f->deactivate();
        QImage out = gl->readPixels(w, h);
        target->release();
        return out;
    }

    std::unique_ptr<FilterSet> filters;
};
