// Host types that appear only in the signatures of Kro_Channel's inherited operations.
// The module never looks inside them, so declarations are all it needs.
#pragma once

class ChannelType;
class ChannelFeedback;
class ContextRenderCount;
class KroFileLoader;
class KroFileSaver;
class Kro_Channel;
class Kro_ChannelGroup;
class Kro_List;
struct ChildInfo;
