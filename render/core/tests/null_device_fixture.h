// A null-backend device with one direct context and a shader library, and the context's command
// log filtered by prefix: what the renderer core's headless tests record against.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"

namespace dravix::testkit {

class NullDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = glimra::MakeNullInterface();
        device = renderInterface->createDevice("");
        context = std::make_unique<CommandListContext>(device.get(), "Test", glimra::RenderCommandListType::DIRECT);
        library = std::make_unique<glimra::ShaderLibrary>(false, false);
        library->setupCommonPipelines(renderInterface.get(), device.get());
        library->setupMultisamplingPipelines(renderInterface.get(), device.get(), glimra::MultisampleSetup());
    }
    glimra::NullCommandList& list() { return static_cast<glimra::NullCommandList&>(*context->commandList); }
    std::vector<std::string> logWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& entry : list().log) {
            if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
        }
        return out;
    }

    std::unique_ptr<glimra::RenderInterface> renderInterface;
    std::unique_ptr<glimra::RenderDevice> device;
    std::unique_ptr<CommandListContext> context;
    std::unique_ptr<glimra::ShaderLibrary> library;
};

}  // namespace dravix::testkit
