#pragma once
// The records of the Matrix client-server API that the bot sends and reads, by topic.

#include "Corvane/MatrixApi/ClientEventGeneric.h"
#include "Corvane/MatrixApi/EventResponse.h"
#include "Corvane/MatrixApi/Filters.h"
#include "Corvane/MatrixApi/Login.h"
#include "Corvane/MatrixApi/MessageContent.h"
#include "Corvane/MatrixApi/Msgtype.h"
#include "Corvane/MatrixApi/Reaction.h"
#include "Corvane/MatrixApi/ReceivedContent.h"
#include "Corvane/MatrixApi/ReceivedEvents.h"
#include "Corvane/MatrixApi/Relations.h"
#include "Corvane/MatrixApi/Rooms.h"
